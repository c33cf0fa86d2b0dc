/*
 * Holds the web page as three string literals, its markup, stylesheet and script, and lists them
 * with their paths and content types. The three are tied together by element ids and class names,
 * so renaming one in a literal means changing the others. While the page is open, the script reads
 * the printer's state from /events and redraws the panel, the sheets and the job table from each
 * event. Buttons and the speed list send a POST to /panel/ and change no printer state on the page
 * themselves; their effect shows when the next event arrives.
 */
#include "page_assets.h"

namespace PageAssets {

namespace {

// The script looks up its elements as soon as it runs, so it is loaded with defer, after the
// markup has been parsed. #current has to follow #sheets directly, and #sheets has to stay without
// even a space inside, because the stylesheet finds the first sheet by "#sheets:empty + #current".
// Inside #current the script fills the img, .text and .head. The eight headings of the job table
// stand in the order in which showJobs adds its cells. A speed that isn't among the options is
// added by showPanel when the printer reports it.
const char* const page = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>prnview</title>
<link rel="stylesheet" href="/page.css">
<script src="/page.js" defer></script>
</head>
<body>
<header id="panel">
  <span class="name">prnview</span>
  <button id="online" type="button" title="Off line the printer takes no byte">ON LINE</button>
  <button id="formfeed" type="button" title="Feeds the sheet out; off line only, as on the printer">FORM FEED</button>
  <span id="paper" class="lamp">PAPER</span>
  <button id="paperout" type="button" title="The paper runs out: the printer takes no more bytes">PAPER OUT</button>
  <button id="loadpaper" type="button">LOAD PAPER</button>
  <label>SPEED <select id="cps">
    <option value="0">as fast as it comes</option>
    <option value="10">10 characters a second</option>
    <option value="100">100 characters a second</option>
    <option value="400">400 characters a second</option>
    <option value="1000">1000 characters a second</option>
    <option value="10000">10000 characters a second</option>
  </select></label>
  <button id="follow" type="button" hidden>Follow the head</button>
  <span id="link">connecting</span>
</header>
<main>
  <section id="feed">
    <div id="sheets"></div>
    <div id="current" class="sheet"><img alt="The sheet under the head"><div class="text"></div><div class="head"></div></div>
  </section>
  <aside>
    <h2>Jobs</h2>
    <table id="jobs">
      <thead><tr><th>Job</th><th>From</th><th>Started</th><th>Ended</th><th>Bytes</th><th>Pages</th><th>How it ended</th><th>PDF</th></tr></thead>
      <tbody></tbody>
    </table>
  </aside>
</main>
</body>
</html>
)page";

// The text layer lies over the sheet's picture in transparent letters: the picture is what one
// sees, the text is what one selects, copies and finds. It is placed against .sheet, which is why
// that is position: relative. The 22px padding of #feed is the strip with the holes, centred at
// 11px; the perforation and the head line reach over it with left and right of -22px, so these
// numbers change together. The classes lit, out and number are set by the script. The panel's
// z-index of 2 keeps it above the perforations, which have 1.
const char* const style = R"css(body { margin: 0; font: 14px sans-serif; background: #6b6f73; color: #111; }
#panel { position: sticky; top: 0; z-index: 2; display: flex; flex-wrap: wrap; gap: 8px; align-items: center;
         padding: 8px 12px; background: #d8d4c8; border-bottom: 2px solid #9a968a; }
#panel .name { font-weight: bold; margin-right: 12px; }
#panel button { font: bold 12px sans-serif; padding: 6px 10px; border: 1px solid #555; border-radius: 3px;
                background: #eeeae0; cursor: pointer; }
#panel button:disabled { color: #999; cursor: default; }
#online::before, #paper::before { content: ""; display: inline-block; width: 9px; height: 9px; margin-right: 6px;
                                  border-radius: 50%; background: #444; vertical-align: middle; }
#online.lit::before { background: #2ecc40; box-shadow: 0 0 6px #2ecc40; }
#paper.out::before { background: #ff4136; box-shadow: 0 0 6px #ff4136; }
#paper { font: bold 12px sans-serif; }
#link { margin-left: auto; color: #555; }
main { display: flex; gap: 16px; align-items: flex-start; padding: 16px; }
.sheet { position: relative; background: #fff; }
.sheet img { display: block; }
/* The perforation between two sheets of the continuous paper. */
.sheet::before { content: ""; position: absolute; top: -1px; left: -22px; right: -22px;
                 border-top: 2px dashed #8a8a8a; z-index: 1; }
#sheets .sheet:first-child::before, #sheets:empty + #current::before { display: none; }
#feed { flex: none; padding: 0 22px; background-color: #fbfbf7;
        background-image: radial-gradient(circle at 11px 12px, #6b6f73 4px, transparent 5px),
                          radial-gradient(circle at calc(100% - 11px) 12px, #6b6f73 4px, transparent 5px);
        background-size: 100% 24px; }
.text { position: absolute; inset: 0; overflow: hidden; }
.text div { position: absolute; white-space: pre; color: transparent; font: 16px/16px monospace; }
.text div::selection { background: rgba(0, 100, 255, .3); }
.head { position: absolute; left: -22px; right: -22px; height: 0; border-top: 2px solid rgba(200, 40, 40, .6); }
aside { flex: 1; min-width: 0; overflow-x: auto; background: #f4f2ec; padding: 8px 12px; position: sticky; top: 60px; }
aside h2 { font-size: 16px; margin: 4px 0 8px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 3px 5px; border-bottom: 1px solid #ccc; white-space: nowrap; font-size: 13px; }
td.number { text-align: right; }
)css";

// The handler sets state before the show functions run, since sheetBox and follow read it.
// pixels() maps 2160 units to 96 pixels, so 1080 units are 48. follow() notes where its own
// scrolling ended; the scroll event that comes from it is within 2 pixels of that and is ignored,
// while scrolling up by more than 24 stops the following. With no finished sheets Math.min() gives
// Infinity, so only boxes from the current number upward are removed. The version and offset are
// put on the body only after the picture has been decoded, or has failed to, so they never run
// ahead of it.
const char* const script = R"js('use strict';
// The printer's state comes as one event at a time; the sheet under the head is in it as a
// picture, the finished sheets are fetched once each by number.
const units = 2160;
let state = null;
let following = true;
let autoScrolled = -1;
const $ = (id) => document.getElementById(id);
const current = $('current');
const currentImage = current.querySelector('img');

function pixels(u) { return u * 96 / units; }

function post(button) {
  return fetch('/panel/' + button, { method: 'POST' });
}

$('online').addEventListener('click', () => post(state && state.online ? 'offline' : 'online'));
$('formfeed').addEventListener('click', () => post('form-feed'));
$('paperout').addEventListener('click', () => post('paper-out'));
$('loadpaper').addEventListener('click', () => post('load-paper'));
$('cps').addEventListener('change', (e) => post('cps?n=' + e.target.value));
$('follow').addEventListener('click', () => { following = true; $('follow').hidden = true; follow(); });

window.addEventListener('scroll', () => {
  if (Math.abs(window.scrollY - autoScrolled) < 2) return;
  following = window.scrollY >= autoScrolled - 24;
  $('follow').hidden = following;
});

function follow() {
  if (!following || !state) return;
  const head = current.offsetTop + pixels(state.head);
  const target = Math.max(0, head - window.innerHeight * 0.6);
  window.scrollTo(0, target);
  autoScrolled = window.scrollY;
}

function showPanel(s) {
  $('online').classList.toggle('lit', s.online);
  $('online').setAttribute('aria-pressed', s.online ? 'true' : 'false');
  $('formfeed').disabled = s.online || s.paperOut;
  $('paper').classList.toggle('out', s.paperOut);
  $('paper').textContent = s.paperOut ? 'PAPER OUT' : 'PAPER';
  $('paperout').disabled = s.paperOut;
  $('loadpaper').disabled = !s.paperOut;
  const cps = $('cps');
  const value = String(s.cps);
  if (![...cps.options].some((o) => o.value === value)) cps.add(new Option(value + ' characters a second', value));
  if (document.activeElement !== cps) cps.value = value;
}

function sheetBox(number) {
  const box = document.createElement('div');
  box.className = 'sheet';
  box.dataset.sheet = number;
  const image = document.createElement('img');
  image.alt = 'Sheet ' + number;
  image.width = state.paper.pixelWidth;
  image.height = state.paper.pixelHeight;
  image.src = '/sheet/' + number + '.png';
  box.appendChild(image);
  return box;
}

function showSheets(s) {
  const sheets = $('sheets');
  for (const box of [...sheets.children]) {
    const n = Number(box.dataset.sheet);
    if (n >= s.sheet.number || (!s.finished.includes(n) && n >= Math.min(...s.finished))) box.remove();
  }
  for (const n of s.finished) {
    if (sheets.querySelector('[data-sheet="' + n + '"]')) continue;
    const later = [...sheets.children].find((b) => Number(b.dataset.sheet) > n);
    sheets.insertBefore(sheetBox(n), later || null);
  }
  while (sheets.children.length > 20) sheets.firstChild.remove();
}

function showCurrent(s) {
  current.dataset.sheet = s.sheet.number;
  currentImage.width = s.paper.pixelWidth;
  currentImage.height = s.paper.pixelHeight;
  const text = current.querySelector('.text');
  text.replaceChildren(...s.sheet.lines.map((line) => {
    const div = document.createElement('div');
    div.style.left = pixels(line.x) + 'px';
    div.style.top = pixels(line.y) + 'px';
    div.textContent = line.text;
    return div;
  }));
  current.querySelector('.head').style.top = pixels(s.head) + 'px';
  const shown = s;
  currentImage.src = 'data:image/png;base64,' + s.sheet.png;
  currentImage.decode().catch(() => {}).then(() => {
    document.body.dataset.version = shown.version;
    document.body.dataset.offset = shown.offset;
    follow();
  });
}

function cell(row, text, number) {
  const td = row.insertCell();
  td.textContent = text;
  if (number) td.className = 'number';
  return td;
}

function time(ms) { return ms ? new Date(ms).toLocaleTimeString([], { hour12: false }) : ''; }

function showJobs(s) {
  const body = $('jobs').tBodies[0];
  body.replaceChildren();
  for (const job of [...s.jobs].reverse()) {
    const row = body.insertRow();
    row.dataset.job = job.number;
    cell(row, job.number, true);
    cell(row, job.peer);
    cell(row, time(job.started));
    cell(row, time(job.ended));
    cell(row, job.bytes, true);
    cell(row, job.pages, true);
    cell(row, job.how).className = 'how';
    const pdf = cell(row, '');
    if (job.pdf) {
      const a = document.createElement('a');
      a.href = '/job/' + job.number + '.pdf';
      a.textContent = 'job-' + job.number + '.pdf';
      a.download = 'job-' + job.number + '.pdf';
      pdf.appendChild(a);
    }
  }
}

const events = new EventSource('/events');
events.addEventListener('open', () => { $('link').textContent = 'live'; });
events.addEventListener('error', () => { $('link').textContent = 'reconnecting'; });
events.addEventListener('printer', (e) => {
  const s = JSON.parse(e.data);
  state = s;
  showPanel(s);
  showSheets(s);
  showCurrent(s);
  showJobs(s);
});
)js";

}  // namespace

// The paths are the ones the markup asks for in its link and script elements, so a change has to
// be made in both places. The size 3 is repeated in the header's declaration and has to grow with
// the list. Each text is a literal ending in a zero byte, with no length stored beside it, and
// stays valid for the whole run. The script's other addresses, /events, /panel/, /sheet/ and
// /job/, have no entry here, as they stand for things that change while printing.
const Asset assets[3] = {
    {"/", "text/html; charset=utf-8", page},
    {"/page.css", "text/css; charset=utf-8", style},
    {"/page.js", "text/javascript; charset=utf-8", script},
};

}  // namespace PageAssets
