"""A headless Chromium for tests of the pages the tools write.

Python 3 standard library only. The browser runs headless in a fresh
profile, driven by the DevTools protocol over --remote-debugging-pipe (fds 3
and 4, one JSON message per NUL-terminated chunk): no port is opened, no
websocket is needed.

    from chromium import Browser, find_chromium, dump_dom, skip_without_browser

    skip_without_browser()               # exit SKIP (77) with a message when none is found
    with Browser() as b:                 # starts it; leaves nothing running afterwards
        page = b.open("run.html")        # a file, by path; waits for its load event
        page.eval("document.title")      # a JS expression's value (JSON-able), promises awaited
        page.click("#bar-3")             # a click on the first element the selector finds
        page.requests                    # [url, ...] every request the page made, in order
        page.errors                      # [text, ...] uncaught exceptions of the page
        page.console                     # [(level, text), ...] console calls of the page
        page.screenshot("run.png")       # the whole page as a PNG; returns (width, height)
    dump_dom("run.html")                 # `chromium --headless --dump-dom file://...`: the DOM as text

API (kept stable: other tests use it):
  find_chromium() -> path or None: $CHROMIUM if set, else `chromium` (then
      `chromium-browser`) on PATH.
  skip_without_browser(): prints why and exits with SKIP when find_chromium()
      finds none (CTest's SKIP_RETURN_CODE).
  Browser(path=None, timeout=30, window=(1280, 800)): a context manager; path
      defaults to find_chromium() (BrowserError if none). timeout (seconds) is
      the default of every call below; each call takes its own timeout= too.
  Browser.open(path, timeout=None) -> Page: a new tab showing file://<path>.
  Page.eval(expression, timeout=None): the value of the expression, returned
      by value; raises ScriptError when it throws.
  Page.click(selector, timeout=None): dispatches a click (a real MouseEvent
      that bubbles) on the first match; ScriptError when nothing matches.
  Page.requests: the URL of every request the page made (Network and Fetch
      events). Only the page's own file:// URL is let through: any other
      request is recorded and failed, so that a test never reaches a network.
  Page.screenshot(png_path, timeout=None) -> (width, height) of the PNG.
  Page.close(timeout=None).
  dump_dom(path, timeout=30, chromium=None) -> the serialised DOM after load.

Every call that waits for the browser ends within its timeout: a browser
that hangs or dies raises BrowserError (Timeout for a timeout), and leaving
the `with` block kills the browser's whole process group, so a hung browser
fails the test, never the test run.

The browser's flags: --headless --disable-gpu --no-first-run
--disable-background-networking --disable-component-update --disable-sync
--user-data-dir=<a fresh temporary directory>, and --no-sandbox only when
running as root (Chromium refuses to start a sandbox for root).
"""
import base64
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77  # CTest's SKIP_RETURN_CODE in this project


class BrowserError(Exception):
    """The browser could not be started, died, or answered with an error."""


class Timeout(BrowserError):
    """The browser did not answer within the call's timeout."""


class ScriptError(BrowserError):
    """An expression evaluated in the page threw."""


def find_chromium():
    """The browser to run: $CHROMIUM when set (empty: none), else chromium on PATH."""
    if "CHROMIUM" in os.environ:
        return os.environ["CHROMIUM"] or None
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def skip_without_browser():
    if find_chromium() is None:
        print("no Chromium found (set CHROMIUM, or on Debian: apt-get install chromium): "
              "the browser tests are skipped")
        sys.stdout.flush()
        sys.exit(SKIP)


def file_url(path):
    return "file://" + urllib.request.pathname2url(os.path.abspath(path))


def base_flags(profile):
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags


def dump_dom(path, timeout=30, chromium=None):
    """The DOM of the page at path once loaded, as Chromium serialises it."""
    chromium = chromium or find_chromium()
    if chromium is None:
        raise BrowserError("no Chromium found")
    profile = tempfile.mkdtemp(prefix="chromium-profile.")
    try:
        proc = subprocess.Popen([chromium, *base_flags(profile), "--dump-dom", file_url(path)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            kill_group(proc.pid)
            proc.communicate()
            raise Timeout("chromium --dump-dom took more than %s s" % timeout) from None
        kill_group(proc.pid)  # helpers it may have left behind
        if proc.returncode != 0:
            raise BrowserError("chromium --dump-dom exited with %d: %s"
                               % (proc.returncode, err.decode(errors="replace")[-2000:]))
        return out.decode("utf-8", errors="replace")
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def kill_group(pid):
    """Kills the process group this module started the browser in."""
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise BrowserError("%s is not a PNG" % path)
    return struct.unpack(">II", head[16:24])


class Browser:
    def __init__(self, path=None, timeout=30, window=(1280, 800)):
        self.path = path or find_chromium()
        if self.path is None:
            raise BrowserError("no Chromium found (set CHROMIUM or install chromium)")
        self.timeout = timeout
        self.window = window
        self.proc = None
        self.next_id = 0
        self.buffer = b""
        self.replies = {}  # id -> reply not yet claimed
        self.pages = {}  # sessionId -> Page
        self.profile = None

    # --- lifetime ---

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self.profile = tempfile.mkdtemp(prefix="chromium-profile.")
        self.log_path = os.path.join(self.profile, "stderr.log")
        # The browser reads commands on its fd 3 and writes replies on its fd 4.
        cmd_r, self.cmd_w = os.pipe()
        self.reply_r, reply_w = os.pipe()
        log = os.open(self.log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        devnull = os.open(os.devnull, os.O_RDWR)
        # Moved above any fd the actions below write to, so no dup2 overwrites another.
        high = [os.dup(fd) for fd in (cmd_r, reply_w, log, devnull)]
        while min(high) <= 4:
            high = [os.dup(fd) for fd in high]
        args = [self.path, *base_flags(self.profile), "--remote-debugging-pipe",
                "--window-size=%d,%d" % self.window, "about:blank"]
        try:
            self.pid = os.posix_spawn(self.path, args, os.environ, file_actions=[
                (os.POSIX_SPAWN_DUP2, high[3], 0),
                (os.POSIX_SPAWN_DUP2, high[3], 1),
                (os.POSIX_SPAWN_DUP2, high[2], 2),
                (os.POSIX_SPAWN_DUP2, high[0], 3),
                (os.POSIX_SPAWN_DUP2, high[1], 4),
            ], setpgroup=0)
        except OSError as err:
            os.close(self.cmd_w)
            os.close(self.reply_r)
            raise BrowserError("cannot start %s: %s" % (self.path, err)) from None
        finally:
            for fd in [cmd_r, reply_w, log, devnull] + high:
                os.close(fd)
        self.proc = True
        try:
            self.call("Browser.getVersion", timeout=self.timeout)
        except BaseException:
            self.stop()  # no `with` block runs its end when its start fails
            raise

    def stop(self):
        if not self.proc:
            return
        self.proc = None
        try:
            self.send("Browser.close")
        except BrowserError:
            pass
        deadline = time.monotonic() + min(5, self.timeout)
        while time.monotonic() < deadline:
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        kill_group(self.pid)  # whatever is left of the browser and its helpers
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        for fd in (self.cmd_w, self.reply_r):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)

    def log_tail(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()[-2000:].decode(errors="replace")
        except OSError:
            return ""

    # --- the protocol ---

    def send(self, method, params=None, session=None):
        """Sends a command; its id. The reply is left for wait_reply."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        try:
            while data:
                _, ready, _ = select.select([], [self.cmd_w], [], self.timeout)
                if not ready:
                    raise Timeout("the browser takes no commands (%s)" % method)
                data = data[os.write(self.cmd_w, data):]
        except OSError as err:
            raise BrowserError("the browser is gone (%s): %s\n%s" % (method, err, self.log_tail())) from None
        return self.next_id

    def call(self, method, params=None, session=None, timeout=None):
        """Sends a command and waits for its result; BrowserError for an error reply."""
        msg_id = self.send(method, params, session)
        reply = self.wait(lambda: self.replies.pop(msg_id, None), method, timeout)
        if "error" in reply:
            raise BrowserError("%s: %s" % (method, reply["error"].get("message", reply["error"])))
        return reply.get("result", {})

    def wait(self, ready, what, timeout=None):
        """Reads messages until ready() returns something other than None; that value."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            value = ready()
            if value is not None:
                return value
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout("no answer from the browser within %s s (%s)"
                              % (self.timeout if timeout is None else timeout, what))
            self.read_messages(left, what)

    def read_messages(self, timeout, what):
        readable, _, _ = select.select([self.reply_r], [], [], timeout)
        if not readable:
            return
        chunk = os.read(self.reply_r, 1 << 20)
        if not chunk:
            raise BrowserError("the browser closed its pipe (%s)\n%s" % (what, self.log_tail()))
        self.buffer += chunk
        *messages, self.buffer = self.buffer.split(b"\0")
        for raw in messages:
            try:
                message = json.loads(raw)
            except ValueError:
                raise BrowserError("the browser wrote what is not JSON: %r" % raw[:200]) from None
            if "id" in message:
                self.replies[message["id"]] = message
            else:
                page = self.pages.get(message.get("sessionId"))
                if page is not None:
                    page.on_event(message["method"], message.get("params", {}))

    # --- pages ---

    def open(self, path, timeout=None):
        """A new tab showing the file at path, once its load event has fired."""
        target = self.call("Target.createTarget", {"url": "about:blank"}, timeout=timeout)["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                            timeout=timeout)["sessionId"]
        page = Page(self, target, session, file_url(path))
        self.pages[session] = page
        # Every request is paused at the Fetch stage, where only the page's own file goes on.
        for method, params in [("Page.enable", {}), ("Runtime.enable", {}), ("Network.enable", {}),
                               ("Fetch.enable", {"patterns": [{"urlPattern": "*"}]})]:
            page.call(method, params, timeout=timeout)
        page.navigate(timeout)
        return page


class Page:
    """One tab. Its attributes requests, errors and console fill as the
    browser reports them (while any call on the browser waits)."""

    def __init__(self, browser, target, session, url):
        self.browser, self.target, self.session, self.url = browser, target, session, url
        self.requests = []
        self.errors = []
        self.console = []
        self.loaded = False
        self.seen = set()  # requestIds already recorded

    def call(self, method, params=None, timeout=None):
        return self.browser.call(method, params, self.session, timeout)

    def on_event(self, method, params):
        if method == "Page.loadEventFired":
            self.loaded = True
        elif method == "Network.requestWillBeSent":
            self.record(params.get("requestId"), params["request"]["url"])
        elif method == "Fetch.requestPaused":
            url = params["request"]["url"]
            self.record(params.get("networkId") or params.get("requestId"), url)
            if url == self.url:
                self.browser.send("Fetch.continueRequest", {"requestId": params["requestId"]}, self.session)
            else:
                self.browser.send("Fetch.failRequest", {"requestId": params["requestId"],
                                                        "errorReason": "BlockedByClient"}, self.session)
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            self.errors.append(details.get("exception", {}).get("description") or details.get("text", ""))
        elif method == "Runtime.consoleAPICalled":
            text = " ".join(str(a.get("value", a.get("description", ""))) for a in params.get("args", []))
            self.console.append((params.get("type"), text))

    def record(self, request_id, url):
        # One request shows up in the Network and in the Fetch events: counted once.
        key = (request_id, url)
        if request_id is None or key not in self.seen:
            self.seen.add(key)
            self.requests.append(url)

    def navigate(self, timeout=None):
        self.loaded = False
        reply = self.call("Page.navigate", {"url": self.url}, timeout=timeout)
        if reply.get("errorText"):
            raise BrowserError("cannot open %s: %s" % (self.url, reply["errorText"]))
        self.browser.wait(lambda: True if self.loaded else None, "the load of " + self.url, timeout)

    def eval(self, expression, timeout=None):
        """The value of a JavaScript expression in the page (promises awaited)."""
        reply = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                               "awaitPromise": True, "userGesture": True}, timeout)
        if "exceptionDetails" in reply:
            details = reply["exceptionDetails"]
            raise ScriptError(details.get("exception", {}).get("description") or details.get("text", "error"))
        return reply.get("result", {}).get("value")

    def click(self, selector, timeout=None):
        """A click, as a user's would bubble, on the first element the selector finds."""
        found = self.eval("(() => { const e = document.querySelector(%s); if (!e) return false;"
                          " e.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true,"
                          " view: window})); return true; })()" % json.dumps(selector), timeout)
        if not found:
            raise ScriptError("nothing matches %s" % selector)

    def screenshot(self, png_path, timeout=None):
        """The whole page (beyond the window too) as a PNG; its (width, height)."""
        metrics = self.call("Page.getLayoutMetrics", timeout=timeout)
        size = metrics.get("cssContentSize") or metrics["contentSize"]
        clip = {"x": 0, "y": 0, "width": max(1, size["width"]), "height": max(1, size["height"]), "scale": 1}
        reply = self.call("Page.captureScreenshot", {"format": "png", "clip": clip,
                                                     "captureBeyondViewport": True}, timeout)
        with open(png_path, "wb") as f:
            f.write(base64.b64decode(reply["data"]))
        return png_size(png_path)

    def close(self, timeout=None):
        self.browser.call("Target.closeTarget", {"targetId": self.target}, timeout=timeout)
        self.browser.pages.pop(self.session, None)


__all__ = ["Browser", "Page", "BrowserError", "Timeout", "ScriptError", "SKIP", "find_chromium",
           "skip_without_browser", "dump_dom", "file_url"]
