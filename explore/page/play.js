// Plays the scheduler on the graph of states the page carries: at each
// point the learner picks the thread that goes on, and the page shows what
// the run can still end in. Every text from the data goes in as text.
'use strict';
const D = JSON.parse(document.getElementById('data').textContent);
const play = document.getElementById('play');
const GRAPH = typeof D.steps === 'string';
// The graph, unpacked (play_page.cc says how it is packed): per node its
// first step and count of steps; per step its target (-1 the end, -2 a
// cut, -3 untaken), words, what it wrote and its ending.
const DIGIT = new Map([...'0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_'].map((c, i) => [c.charCodeAt(0), i]));
const G = (() => {
  if (!GRAPH) return null;
  const nodes = D.of.length, steps = D.steps.length / (D.toWidth + D.toldWidth);
  const first = new Uint32Array(nodes), of = new Uint8Array(nodes);
  for (let n = 0, at = 0; n < nodes; ++n) { first[n] = at; of[n] = DIGIT.get(D.of.charCodeAt(n)); at += of[n]; }
  const to = new Int32Array(steps), told = new Uint32Array(steps), written = new Uint32Array(steps), ending = new Uint32Array(steps);
  const number = (at, width) => { let v = 0; for (let i = 0; i < width; ++i) v = v * 64 + DIGIT.get(D.steps.charCodeAt(at + i)); return v; };
  for (let s = 0, at = 0; s < steps; ++s) {
    to[s] = number(at, D.toWidth) - 3; at += D.toWidth;
    told[s] = number(at, D.toldWidth); at += D.toldWidth;
  }
  for (let i = 0; i < D.writes.length; i += 3) { written[D.writes[i]] = D.writes[i + 1]; ending[D.writes[i]] = D.writes[i + 2]; }
  return { first, of, to, told, written, ending };
})();
const END = -1;

function el(tag, attrs, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') e.className = v; else if (k === 'text') e.textContent = v; else e.setAttribute(k, v);
  }
  for (const k of kids) if (k !== null && k !== undefined) e.append(k);
  return e;
}
function threadName(t) {
  if (t === 0) return 'main';
  const w = D.workers[t];
  return 'worker ' + t + (w ? ' (sn ' + t + ', ' + w + ')' : '');
}
const shown = (line) => line.replace(/\t/g, '  ');

// --- The outcomes as a trie of their lines, each ending a leaf. ---
const trie = [{ kids: new Map(), leaf: -1, only: -1, count: 0 }];
D.outcomes.forEach(([lines, ending], k) => {
  let t = 0;
  for (const key of [...lines, 'e' + ending]) {
    let next = trie[t].kids.get(key);
    if (next === undefined) {
      next = trie.length;
      trie.push({ kids: new Map(), leaf: -1, only: -1, count: 0 });
      trie[t].kids.set(key, next);
    }
    t = next;
  }
  trie[t].leaf = k;
});
(function countLeaves() {
  for (let t = trie.length - 1; t >= 0; --t) {
    const n = trie[t];
    if (n.leaf >= 0) { n.count = 1; n.only = n.leaf; }
    for (const c of n.kids.values()) { n.count += trie[c].count; n.only = trie[c].only; }
    if (n.count !== 1) n.only = -1;
  }
})();

// Where the trie is after the lines of `written`, from t; -1 off it.
function follow(t, lines) {
  for (const l of lines) {
    if (t < 0) return -1;
    const next = trie[t].kids.get(l);
    t = next === undefined ? -1 : next;
  }
  return t;
}
function stepOf(s) {
  return { to: G.to[s], written: G.written[s], told: G.told[s], ending: G.ending[s] };
}
function stepsOut(n) {
  const out = [];
  for (let c = 0; c < G.of[n]; ++c) out.push(G.first[n] + c);
  return out;
}

// The outcomes a run can still end in from graph node n, its lines so far
// at trie node t: every path from n, read along the trie.
const reachMemo = new Map();
function reach(n, t) {
  if (t < 0) return new Set();
  if (n === END) return new Set(trie[t].leaf >= 0 ? [trie[t].leaf] : []);
  if (trie[t].only >= 0 && D.counted) return new Set([trie[t].only]);
  const key = n * trie.length + t;
  const known = reachMemo.get(key);
  if (known) return known;
  const found = new Set();
  const seen = new Set([key]);
  const stack = [[n, t]];
  while (stack.length) {
    const [m, u] = stack.pop();
    for (const s of stepsOut(m)) {
      const st = stepOf(s);
      const v = follow(u, D.written[st.written]);
      if (v < 0) continue;
      if (st.to === END) {
        const leaf = trie[v].kids.get('e' + D.endings[st.ending]);
        if (leaf !== undefined) found.add(trie[leaf].leaf);
      } else if (st.to >= 0) {
        if (trie[v].only >= 0 && D.counted) { found.add(trie[v].only); continue; }
        const k2 = st.to * trie.length + v;
        if (!seen.has(k2)) { seen.add(k2); stack.push([st.to, v]); }
      }
    }
  }
  reachMemo.set(key, found);
  return found;
}

// --- The run so far: the steps taken, each with where it left the run. ---
let run = [];      // [{step, choice, node, trie}]: node and trie after the step
let goal = null;   // an outcome's index, or null

function begin() {
  run = [];
  if (GRAPH) take(G.first[0], null);
}
function here() {
  return run.length ? run[run.length - 1] : { node: 0, trie: 0 };
}
function take(s, choice) {
  const st = stepOf(s);
  const from = here();
  run.push({ step: s, choice, node: st.to, trie: follow(from.trie, D.written[st.written]), ending: st.ending });
}
// A step's words: the thread that took the turn, then its turns.
function turnsOf(entry) { return D.told[stepOf(entry.step).told].slice(1); }
function whoOf(s) { const t = D.told[stepOf(s).told]; return t.length ? t[0] : -1; }
// The outcomes still possible once step st is taken from trie node t.
function reachBy(st, t) {
  const v = follow(t, D.written[st.written]);
  if (st.to !== END) return reach(st.to, v);
  const leaf = v < 0 ? undefined : trie[v].kids.get('e' + D.endings[st.ending]);
  return new Set(leaf === undefined ? [] : [trie[leaf].leaf]);
}

function outcomeIndexOfEnd() {
  const h = here();
  if (h.node !== END || h.trie < 0) return -1;
  const leaf = trie[h.trie].kids.get('e' + D.endings[h.ending]);
  return leaf === undefined ? -1 : trie[leaf].leaf;
}
function path() {
  return run.slice(1).map(e => e.choice).join('.');
}
// The count still possible after each step of the run.
function counts() {
  return run.map(e => possibleAt(e).size);
}
function possibleAt(e) {
  if (e.node !== END) return reach(e.node, e.trie);
  const leaf = e.trie < 0 ? undefined : trie[e.trie].kids.get('e' + D.endings[e.ending]);
  return new Set(leaf === undefined ? [] : [trie[leaf].leaf]);
}

// What each printed line held of the earlier transactions, in this run: a
// line "sn:K ..." shows the balance of the held updates made before it.
// Only where the workers' updates are told as read and write (under the
// lock, or without one as relay_ledger's): of others the run tells nothing
// to go by.
const TOLD_UPDATES = GRAPH && D.told.some(t => t.slice(1).some(turn => turn[2].length));
function printedWithHolds(turnLists) {
  const applied = [];
  const out = [];
  if (!TOLD_UPDATES) return out;
  for (const turns of turnLists) {
    for (const [thread, actions, held] of turns) {
      if (thread !== 0 && held.length) applied.push(thread);
      if (thread === 0) {
        for (const a of actions) {
          if (!a.startsWith('prints "')) continue;
          const m = /^prints "sn:(\d+)\s/.exec(a);
          let why = '';
          if (m) {
            const k = Number(m[1]);
            const earlier = [];
            for (let j = 1; j < k; ++j) earlier.push(j);
            const holds = earlier.filter(j => applied.includes(j));
            const leaves = earlier.filter(j => !applied.includes(j));
            if (earlier.length) {
              why = 'holds ' + (holds.length ? holds.map(j => D.workers[j] || 'sn ' + j).join(' ') : 'none') +
                    ', leaves out ' + (leaves.length ? leaves.map(j => D.workers[j] || 'sn ' + j).join(' ') : 'none');
            }
          }
          out.push(why);
        }
      }
    }
  }
  return out;
}

// The values a line can still show: the distinct lines of the outcomes,
// the part after the last ':' when they share the rest.
function valuesAt(outcomes, i) {
  const texts = [...new Set(outcomes.map(k => D.outcomes[k][0][i]).filter(l => l !== undefined))].map(l => D.lines[l]);
  if (!texts.length) return null;
  const cut = texts[0].lastIndexOf(':');
  const head = texts[0].slice(0, cut + 1);
  if (cut >= 0 && texts.every(t => t.lastIndexOf(':') === cut && t.startsWith(head))) {
    const vals = texts.map(t => t.slice(cut + 1));
    return { head, vals };
  }
  return { head: '', vals: texts };
}

function rowOf(k) { return D.rows.find(r => r[0] === k + 1); }
function outcomeWords(k) {
  const row = rowOf(k);
  if (row && D.columns.length) return 'outcome ' + (k + 1) + ' (' + D.columns.map((c, i) => c + ' ' + row[1][i]).join(', ') + ')';
  return 'outcome ' + (k + 1);
}

// --- Drawing. ---
function turnWords(thread, actions) { return actions.join(', '); }
// A step's words: its turns, the first the chosen thread's. A thread that
// goes on only to wait at once does nothing another can see.
function stepWords(turns) {
  const words = turns.map(([t, a], i) => (i ? '; then ' + threadName(t) + ' ' : '') + turnWords(t, a)).join('');
  return words || 'goes on, and waits at once (nothing another thread can see)';
}

// Virtual time along the run so far, by the layer's rules (its
// virtual_clock.cc): every thread has a clock; a sleep moves the sleeper's,
// a release carries main's to the worker, a lock taken moves its taker up
// to the lock's last release, a wait moves main up to the ends it returned
// for, and main's unlocked read up to the last release of every lock taken
// so far. The graph's words cannot carry times (states meet whatever the
// clocks), so they are counted here from each step's calls.
function timesOf(turnLists) {
  const clock = new Map([[0, 0]]);
  const at = (t) => clock.get(t) || 0;
  const released = new Set(), releasedAt = new Map(), open = new Map(), life = new Map();
  const holds = [], updates = [], lines = [], waits = [];
  turnLists.forEach((turns, step) => {
    for (const [thread, actions, held, calls] of turns) {
      const prints = actions.filter(a => a.startsWith('prints "')).map(a => a.slice(8, -1));
      let h = 0, p = 0;
      const during = new Set([...open.values()].filter(o => o.thread === thread));
      for (const [kind, ...ops] of calls || []) {
        const now = at(thread);
        if (kind === 'e') {
          if (!releasedAt.has(ops[0])) releasedAt.set(ops[0], 0);
          clock.set(thread, Math.max(now, releasedAt.get(ops[0])));
          open.set(thread, { thread, step, start: at(thread), end: null, held: null, words: [] });
          during.add(open.get(thread));
        } else if (kind === 'l') {
          releasedAt.set(ops[0], now);
          const o = open.get(thread);
          if (o) { o.end = now; holds.push(o); open.delete(thread); }
        } else if (kind === 's') {
          clock.set(thread, now + Math.max(ops[0], 0));
        } else if (kind === 'r') {
          if (!released.has(ops[0])) { released.add(ops[0]); clock.set(ops[0], Math.max(at(ops[0]), now)); }
        } else if (kind === 'w') {
          const end = Math.max(now, ...ops.map(at));
          waits.push({ thread, step, start: now, end });
          clock.set(thread, end);
        } else if (kind === 'u') {
          clock.set(thread, Math.max(now, ...releasedAt.values()));
        } else if (kind === 'h') {
          const u = held[h++];
          const o = open.get(thread);
          if (o) o.held = u; else if (u) updates.push({ thread, step, start: now, end: now, held: u });
        } else if (kind === 'p') {
          if (p < prints.length) lines.push({ thread, step, start: now, end: now, text: prints[p++] });
        }
      }
      for (const o of during) o.words.push(...actions);
      life.set(thread, { step, end: at(thread) });
    }
  });
  // A hold still going on is drawn up to where its thread is now.
  for (const o of open.values()) { o.end = at(o.thread); holds.push(o); }
  return { holds, updates, lines, waits, clock };
}

// The lanes in virtual time: each hold a box from its start to its end, each
// line printed a box that starts at the time it was written, so that a line
// stands right of every hold whose balance it shows.
function drawLanes(turnLists, decidedAt) {
  const T = timesOf(turnLists);
  const threads = [...new Set([0, ...turnLists.flatMap(turns => turns.map(t => t[0]))])].sort((a, b) => a - b);
  const LABEL = 90, LANE = 34, ROW = 26, PAD = 6, PX = 14, LINEW = 96;
  const x = (ms) => PAD + ms * PX;
  // Lines close in time take rows of main's lane, one under another.
  const rowEnds = [];
  const rowOf = T.lines.map(l => {
    let r = rowEnds.findIndex(e => e <= x(l.start));
    if (r < 0) { r = rowEnds.length; rowEnds.push(0); }
    rowEnds[r] = x(l.start) + LINEW + 2;
    return r;
  });
  const mainHeight = Math.max(1, rowEnds.length) * ROW + 8;
  const top = new Map();
  let y0 = 0;
  for (const t of threads) { top.set(t, y0); y0 += t === 0 ? mainHeight : LANE; }
  const last = Math.max(0, ...[...T.clock.values()], ...T.holds.map(o => o.end), ...T.waits.map(w => w.end));
  const width = Math.max(x(last) + 40, 380, ...T.lines.map(l => x(l.start) + LINEW + PAD)), height = y0 + 36;
  const NS = 'http://www.w3.org/2000/svg';
  const node = (tag, attrs) => {
    const e = document.createElementNS(NS, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    return e;
  };
  const svg = node('svg', { id: 'lanes', width, height });
  const text = (x, y, s, cls) => {
    const t = node('text', cls ? { x, y, class: cls } : { x, y });
    t.textContent = s; return t;
  };
  for (let ms = 0; ms <= last; ms += 10) {
    svg.append(node('line', { x1: x(ms), y1: 0, x2: x(ms), y2: y0, class: 'tick' }));
    svg.append(text(x(ms) + 2, y0 + 14, ms + (ms ? '' : ' ms')));
  }
  const fitted = (label, room) => {
    const fits = Math.floor((room - 8) / 7.3);
    return label.length <= fits ? label : fits > 3 ? label.slice(0, fits - 1) + '\u2026' : '';
  };
  const box = (kind, thread, step, start, end, w, y, h, label, words, extra) => {
    const g = node('g', Object.assign({ class: 'step ' + (thread === 0 ? 'main' : 'worker') + (step === decidedAt ? ' decided' : ''),
      'data-kind': kind, 'data-thread': thread, 'data-start': start, 'data-end': end }, extra || {}));
    const title = node('title', {});
    const span = start === end ? 'at ' + start + ' ms' : 'from ' + start + ' to ' + end + ' ms';
    title.textContent = (step + 1) + '. ' + threadName(thread) + ': ' + words + ' (' + span + ')';
    g.append(title, node('rect', { x: x(start), y, width: w, height: h, rx: 3 }));
    const shownLabel = fitted(label, w);
    if (shownLabel) g.append(text(x(start) + 4, y + h / 2 + 4, shownLabel));
    svg.append(g);
  };
  for (const w of T.waits) {
    const g = node('g', { class: 'wait', 'data-start': w.start, 'data-end': w.end });
    const title = node('title', {});
    title.textContent = (w.step + 1) + '. ' + threadName(w.thread) + ' waits from ' + w.start + ' to ' + w.end + ' ms';
    g.append(title, node('rect', { x: x(w.start), y: top.get(w.thread) + mainHeight - 6, width: Math.max(2, (w.end - w.start) * PX), height: 3 }));
    svg.append(g);
  }
  for (const o of T.holds) {
    const label = o.held ? o.held[0] + ' \u2192 ' + o.held[1] : 'holds a lock';
    box('hold', o.thread, o.step, o.start, o.end, Math.max(4, (o.end - o.start) * PX - 2), top.get(o.thread) + 4, LANE - 8,
      label, o.words.join(', '), o.held ? {} : { 'data-open': '1' });
  }
  for (const u of T.updates) {
    box('update', u.thread, u.step, u.start, u.end, LINEW, top.get(u.thread) + 4, LANE - 8,
      u.held[0] + ' \u2192 ' + u.held[1], 'reads ' + u.held[0] + ', writes ' + u.held[1] + ' (no lock)');
  }
  T.lines.forEach((l, i) => {
    const m = /^(sn:(\d+)) .*Balance:(-?\d+)$/.exec(l.text);
    // Other lines by their last field, the value they are about.
    const label = m ? m[1] + '=' + m[3] : l.text.trim().split(/\s+/).pop();
    box('line', 0, l.step, l.start, l.end, LINEW, top.get(0) + 4 + rowOf[i] * ROW, ROW - 4,
      label, 'prints "' + l.text + '"', m ? { 'data-sn': m[2] } : {});
  });
  svg.append(text(PAD, height - 4, 'virtual time in ms (hover a box for its words)'));
  // The names in a column of their own that stays in view as the lanes scroll.
  const names = node('svg', { id: 'lanenames', width: LABEL, height });
  threads.forEach(t => names.append(text(4, top.get(t) + 22, t === 0 ? 'main' : 'worker ' + t, 'lane')));
  return el('div', { id: 'lanesbox' }, names, svg);
}

function render() {
  const keepFocus = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.key : null;
  play.replaceChildren();
  if (!GRAPH) return renderAlone(keepFocus);
  const h = here();
  const possible = [...(run.length ? possibleAt(h) : reach(0, 0))].sort((a, b) => a - b);
  const cs = counts();
  const decidedAt = cs.findIndex(c => c === 1);
  const turnLists = run.map(turnsOf);
  const printed = [];
  for (const e of run) for (const l of D.written[stepOf(e.step).written]) printed.push(l);
  const holds = printedWithHolds(turnLists);

  const left = el('div');
  const right = el('div');
  play.append(el('div', { id: 'columns' }, left, right));

  // What is still possible.
  left.append(el('h2', { text: 'What is still possible' }));
  left.append(el('p', { id: 'count', text: possible.length === 1 ? '1 outcome is still possible' : possible.length + ' outcomes are still possible' }));
  const decided = el('p', { id: 'decided' });
  if (decidedAt >= 0) {
    decided.className = 'shown';
    const k = possible[0];
    const rest = D.outcomes[k][0].slice(0).map(l => D.lines[l]);
    const v = D.columns.length ? outcomeWords(k) : 'outcome ' + (k + 1);
    decided.textContent = 'Decided at step ' + (decidedAt + 1) + ' (' + (decidedAt === 0 ? 'before any choice' : 'by ' + stepWho(run[decidedAt])) +
      '): from here on, every schedule prints ' + v + (rest.length ? ', ending "' + shown(rest[rest.length - 1]) + '"' : '') + '.';
  }
  left.append(decided);
  const lines = el('ol', { class: 'printed', id: 'printed' });
  printed.forEach((l, i) => {
    lines.append(el('li', { class: 'done' }, shown(D.lines[l]), holds[i] ? el('span', { class: 'why', text: holds[i] }) : null));
  });
  const longest = Math.max(0, ...possible.map(k => D.outcomes[k][0].length));
  for (let i = printed.length; i < longest; ++i) {
    const v = valuesAt(possible, i);
    if (!v) continue;
    lines.append(el('li', { class: 'coming' }, shown(v.head), el('span', { class: 'values', text: v.vals.length === 1 ? v.vals[0] : v.vals.join(' | ') }),
      el('span', { class: 'why', text: v.vals.length === 1 ? 'not yet printed: can show only this' : 'not yet printed: can still show any of these' })));
  }
  left.append(el('h2', { text: 'The lines printed so far, then those still to come' }), lines);

  // The choices.
  right.append(el('h2', { text: h.node === END ? 'The run has ended' : 'Who goes on?' }));
  const choices = el('div', { id: 'choices' });
  if (h.node !== END) {
    stepsOut(h.node).forEach((s, c) => {
      const st = stepOf(s);
      const turns = D.told[st.told].slice(1);
      const who = whoOf(s);
      const b = el('button', { 'data-choice': String(c), 'data-key': 'choice-' + c },
        el('span', { class: 'who', text: who >= 0 ? threadName(who) : 'thread ' + (c + 1) }), ': ',
        stepWords(turns));
      if (st.to < END) {
        // A step the search did not take (cut short, or left out as one
        // that another order of the same steps covers): no way on from here.
        b.disabled = true;
        b.replaceChildren(el('span', { class: 'who', text: 'thread ' + (c + 1) }), ': not explored by the search');
        choices.append(b);
        return;
      }
      if (goal !== null) {
        const keeps = reachBy(st, h.trie).has(goal);
        b.classList.add(keeps ? 'keeps' : 'loses');
        b.append(el('span', { class: 'goalnote', text: keeps ? 'keeps the goal reachable' : 'the goal is lost this way' }));
      }
      b.addEventListener('click', () => { take(s, c); render(); });
      choices.append(b);
    });
  } else {
    const k = outcomeIndexOfEnd();
    choices.append(el('p', { id: 'ended', text: 'It ended in ' + (k >= 0 ? outcomeWords(k) : 'an outcome') + '. Replay it with LEDGER_SIM_PATH=' + path() }));
  }
  right.append(choices);
  const controls = el('div', { id: 'controls' });
  const undo = el('button', { id: 'undo', 'data-key': 'undo', text: 'Undo (Backspace)' });
  undo.disabled = run.length <= 1;
  undo.addEventListener('click', () => back(run.length - 1));
  const restart = el('button', { id: 'restart', 'data-key': 'restart', text: 'Restart' });
  restart.addEventListener('click', () => back(1));
  controls.append(undo, restart);
  right.append(controls);

  // The goal.
  right.append(el('h2', { text: 'A goal' }));
  const status = el('p', { id: 'goalstatus' });
  if (goal === null) status.textContent = 'No goal: click a row below, or';
  else if (h.node === END && outcomeIndexOfEnd() === goal) {
    status.className = 'reached';
    status.textContent = 'Reached ' + outcomeWords(goal) + '! The same run replays with LEDGER_SIM_PATH=' + path();
  } else if (possible.includes(goal)) {
    status.textContent = 'Goal: ' + outcomeWords(goal) + ' — still reachable; the buttons with a green frame keep it so.';
  } else {
    status.className = 'lost';
    status.textContent = 'Goal: ' + outcomeWords(goal) + ' — no longer reachable from here: undo to find another way.';
  }
  const surprise = el('button', { id: 'surprise', 'data-key': 'surprise', text: 'Surprise me' });
  surprise.addEventListener('click', () => { goal = Math.floor(Math.random() * D.outcomes.length); render(); });
  right.append(el('div', { id: 'goalbar' }, status, surprise));
  const table = el('table', { id: 'goals' });
  table.append(el('thead', {}, el('tr', {}, el('th', { text: 'outcome' }), ...D.columns.map(c => el('th', { text: c })), el('th', { text: 'schedules' }))));
  const body = el('tbody');
  const still = new Set(possible);
  const shownRows = D.rows.slice(0, 500);
  for (const [number, cells, timed] of shownRows) {
    const k = number - 1;
    const tr = el('tr', { id: 'goal-' + number, class: (k === goal ? 'goal ' : '') + (still.has(k) ? '' : 'gone') },
      el('td', { text: String(number) }), ...cells.map(c => el('td', { text: c })), el('td', { text: D.outcomes[k][2] + (timed ? ' timed' : '') }));
    tr.addEventListener('click', () => { goal = k; render(); });
    body.append(tr);
  }
  table.append(body);
  right.append(el('div', { id: 'rowsbox' }, table));
  if (D.rows.length > shownRows.length) right.append(el('p', { class: 'note', text: 'The first ' + shownRows.length + ' of ' + D.rows.length + ' rows; "surprise me" picks among all.' }));

  // The steps so far, each a point to go back to, and their lanes.
  const history = el('ol', { id: 'history' });
  run.forEach((e, i) => {
    const turns = turnsOf(e);
    const li = el('li', { class: i === decidedAt ? 'decided' : '' },
      el('b', { text: stepWho(e) }), ': ' + stepWords(turns),
      ' — ' + cs[i] + ' still possible' + (i === decidedAt ? ' (decided here)' : ''));
    if (i + 1 < run.length) {
      const b = el('button', { 'data-key': 'back-' + (i + 1), text: 'back to here' });
      b.addEventListener('click', () => back(i + 1));
      li.append(b);
    }
    history.append(li);
  });
  play.append(el('h2', { text: 'The steps so far' }), drawLanes(turnLists, decidedAt), history);
  refocus(keepFocus);
}

function stepWho(e) {
  return e.choice === null ? threadName(whoOf(e.step)) + ' (no choice yet)' : threadName(whoOf(e.step));
}
function back(n) {
  run = run.slice(0, Math.max(GRAPH ? 1 : 0, n));
  render();
}
function refocus(key) {
  const b = (key && play.querySelector('[data-key="' + key + '"]')) || play.querySelector('#choices button') || play.querySelector('#undo');
  if (b && !b.disabled) b.focus();
}

// Past the page's bound: one schedule, step by step.
function renderAlone(keepFocus) {
  play.append(el('p', { class: 'left', id: 'left', text: 'Not carried: ' + D.left + '.' }));
  const n = run.length;
  const lines = el('ol', { class: 'printed', id: 'printed' });
  D.alone.slice(0, n).forEach(([, , , , ls]) => ls.forEach(l => lines.append(el('li', { class: 'done', text: shown(l) }))));
  play.append(el('h2', { text: 'The lines printed so far' }), lines);
  const choices = el('div', { id: 'choices' });
  if (n < D.alone.length) {
    const [t, a] = D.alone[n];
    const b = el('button', { 'data-choice': '0', 'data-key': 'choice-0' }, el('span', { class: 'who', text: threadName(t) }), ': ' + a.join(', '));
    b.addEventListener('click', () => { run.push(n); render(); });
    choices.append(b);
  } else {
    choices.append(el('p', { id: 'ended', text: 'The run has ended. It replays with LEDGER_SIM_PATH=' + D.alonePath.join('.') }));
  }
  play.append(el('h2', { text: 'Next' }), choices);
  const undo = el('button', { id: 'undo', 'data-key': 'undo', text: 'Undo (Backspace)' });
  undo.disabled = n === 0;
  undo.addEventListener('click', () => back(n - 1));
  const restart = el('button', { id: 'restart', 'data-key': 'restart', text: 'Restart' });
  restart.addEventListener('click', () => back(0));
  play.append(el('div', { id: 'controls' }, undo, restart));
  play.append(el('h2', { text: 'The steps so far' }), drawLanes(D.alone.slice(0, n).map(s => [s]), -1));
  refocus(keepFocus);
}

document.addEventListener('keydown', (ev) => {
  if (ev.key === 'Backspace' && !(ev.target instanceof HTMLInputElement)) {
    ev.preventDefault();
    const b = document.getElementById('undo');
    if (b && !b.disabled) b.click();
  }
});

begin();
render();
