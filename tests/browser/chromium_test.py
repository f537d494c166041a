"""Tests of the browser harness (chromium.py) on pages made here: what the
page tests rely on, a page's DOM and clicks, its requests kept off the
network, its screenshot, and a browser that hangs or dies failing in
seconds. Exit 77 (skipped) where no Chromium is installed.

    python3 chromium_test.py [-k NAME]
"""
import http.server
import os
import shutil
import stat
import sys
import tempfile
import threading
import unittest

# Nothing written beside the sources: the tree stays as checked out.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402

# A bound on a call the test expects to fail; a hung browser is then caught
# by its own timeout well inside the test's.
SHORT_S = 3


class Scratch:
    def __init__(self, test):
        self.dir = tempfile.mkdtemp(prefix="chromium_test.")
        test.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, text, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, mode)
        return path


class Server:
    """A local HTTP server that counts the requests that reach it."""

    def __init__(self, test):
        self.hits = []
        hits = self.hits

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        test.addCleanup(self.httpd.server_close)
        test.addCleanup(self.httpd.shutdown)
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]


PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>harness</title>
<style>body { margin: 0 } #box { width: 700px; height: 1500px; background: #4e79a7 }</style></head>
<body><button id="go">go</button><p id="out"></p><div id="box"></div>
<script>
document.getElementById("go").addEventListener("click", () => {
  document.getElementById("out").textContent = "clicked";
});
document.body.dataset.made = "by script";
console.log("ready", 42);
</script></body></html>
"""


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = chromium.Browser(timeout=30)
        cls.browser.start()

    @classmethod
    def tearDownClass(cls):
        cls.browser.stop()

    def test_dom_clicks_and_console(self):
        page = self.browser.open(Scratch(self).write("page.html", PAGE))
        self.assertEqual(page.eval("document.title"), "harness")
        self.assertEqual(page.eval("document.body.dataset.made"), "by script")
        self.assertEqual(page.eval("({a: [1, 'x']})"), {"a": [1, "x"]})
        self.assertEqual(page.eval("Promise.resolve(7)"), 7)
        self.assertEqual(page.eval("document.getElementById('out').textContent"), "")
        page.click("#go")
        self.assertEqual(page.eval("document.getElementById('out').textContent"), "clicked")
        self.assertIn(("log", "ready 42"), page.console)
        self.assertEqual(page.requests, [chromium.file_url(page.url[len("file://"):])])
        page.close()

    def test_errors_are_raised_and_recorded(self):
        page = self.browser.open(Scratch(self).write(
            "page.html", "<p>x</p><script>setTimeout(() => { throw new Error('late') })</script>"))
        with self.assertRaisesRegex(chromium.ScriptError, "ReferenceError"):
            page.eval("no_such_name")
        with self.assertRaisesRegex(chromium.ScriptError, "nothing matches"):
            page.click("#none")
        page.eval("new Promise(r => setTimeout(r, 50))")
        self.assertTrue(any("late" in e for e in page.errors), page.errors)
        # A call that never answers fails within its timeout, and the page still works after.
        with self.assertRaises(chromium.Timeout):
            page.eval("new Promise(() => {})", timeout=1)
        self.assertEqual(page.eval("1 + 1"), 2)

    def test_requests_are_recorded_and_kept_from_the_network(self):
        server = Server(self)
        page_text = """<!doctype html><link rel="stylesheet" href="%(b)s/style.css">
<img src="%(b)s/image.png"><script src="%(b)s/script.js"></script>
<script>window.done = fetch("%(b)s/data.json").then(() => "fetched", () => "refused")</script>
""" % {"b": server.base}
        page = self.browser.open(Scratch(self).write("page.html", page_text))
        self.assertEqual(page.eval("window.done"), "refused")
        self.assertEqual(page.requests[0], page.url)
        self.assertEqual(sorted(page.requests[1:]),
                         sorted(server.base + p for p in ("/style.css", "/image.png", "/script.js", "/data.json")))
        self.assertEqual(server.hits, [])

    def test_screenshot_is_the_whole_page(self):
        page = self.browser.open(Scratch(self).write("page.html", PAGE))
        png = os.path.join(Scratch(self).dir, "page.png")
        width, height = page.screenshot(png)
        self.assertEqual((width, height), chromium.png_size(png))
        # Wider than the box, taller than the window: the page, not the viewport.
        self.assertGreaterEqual(width, 700)
        self.assertGreater(height, 1500)


class CommandTest(unittest.TestCase):
    def test_dump_dom_is_the_dom_after_scripts(self):
        dom = chromium.dump_dom(Scratch(self).write("page.html", PAGE), timeout=60)
        self.assertIn('data-made="by script"', dom)
        self.assertIn('<button id="go">go</button>', dom)

    def test_a_browser_that_hangs_or_dies_fails_in_time(self):
        scratch = Scratch(self)
        cases = [
            ("hangs", "exec sleep 600\n", chromium.Timeout),
            ("dies", "exit 3\n", chromium.BrowserError),
            ("talks nonsense", "printf 'not json\\0' >&4; exec sleep 600\n", chromium.BrowserError),
        ]
        for name, body, error in cases:
            with self.subTest(name):
                fake = scratch.write(name + ".sh", "#!/bin/sh\n" + body, 0o755)
                self.assertTrue(os.stat(fake).st_mode & stat.S_IXUSR)
                browser = chromium.Browser(fake, timeout=SHORT_S)
                with self.assertRaises(error):
                    with browser:
                        pass
                # Nothing of it is left running.
                with self.assertRaises(ProcessLookupError):
                    os.killpg(browser.pid, 0)
        with self.assertRaises(chromium.Timeout):
            chromium.dump_dom(scratch.dir, timeout=SHORT_S, chromium=scratch.dir + "/hangs.sh")


if __name__ == "__main__":
    chromium.skip_without_browser()
    program = unittest.main(exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)
