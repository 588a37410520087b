// Setup wizard page script.
//
// What the window must publish before this script runs (an init/user script
// injected at document start, on every page load):
//
//   window.__ORVYNE__ = {
//     core: {
//       // Runs one installer command. Resolves with the command's JSON result;
//       // rejects with the failure text as a plain string.
//       invoke(name, args) -> Promise
//     },
//     // Optional build settings. Any member that is missing, empty or not a
//     // string falls back to the built-in default below.
//     config: {
//       termsUrl: "https://...",   // terms page (welcome screen link)
//       docsUrl:  "https://..."    // documentation page (done screen button)
//     }
//   };
//
// The page files are served byte for byte as they are in the tree, so every
// build setting reaches the page through `config`, never by rewriting files.
// Commands used: detect_clients, install {selectedIds} (answers one
// {outcome: "done" | "warning", text} per step), open_url {url}, quit.

'use strict';

const DEFAULT_TERMS_URL = 'https://orvyne.app/terms';
const DEFAULT_DOCS_URL = 'https://orvyne.app/docs/ai-connect';

function configValue(key, fallback) {
  const api = window.__ORVYNE__;
  const value = api && api.config ? api.config[key] : undefined;
  return typeof value === 'string' && value !== '' ? value : fallback;
}

const TERMS_URL = configValue('termsUrl', DEFAULT_TERMS_URL);
const DOCS_URL = configValue('docsUrl', DEFAULT_DOCS_URL);

const SCREENS = ['s-welcome', 's-apps', 's-installing', 's-done'];

const GLOW_FULL =
  'drop-shadow(0 0 4px rgba(165,44,221,0.9)) ' +
  'drop-shadow(0 0 12px rgba(165,44,221,0.8)) ' +
  'drop-shadow(0 0 24px rgba(165,44,221,0.65)) ' +
  'drop-shadow(0 0 40px rgba(165,44,221,0.45))';
const GLOW_OFF = 'drop-shadow(0 0 0 rgba(165,44,221,0))';

let step = 0;
let clients = [];

// Looked up at call time so that a page opened without the window (a plain
// browser) still reaches its welcome screen instead of dying at load.
// Arguments are passed on as given: commands without arguments get no
// argument object at all.
function invoke(...call) {
  try {
    return window.__ORVYNE__.core.invoke(...call);
  } catch (e) {
    return Promise.reject(String(e));
  }
}

async function init() {
  try {
    const answer = await invoke('detect_clients');
    clients = Array.isArray(answer) ? answer : [];
  } catch (e) {
    clients = [];
    console.error('detect_clients failed:', e);
  }
  buildAppList();
  showStep(0);
}

function buildAppList() {
  const detected = clients.filter((c) => c && c.detected === true);
  if (detected.length === 0) {
    document.getElementById('apps-detected').classList.add('hidden');
    document.getElementById('apps-none').classList.remove('hidden');
    return;
  }
  const list = document.getElementById('app-list');
  for (const c of detected) {
    // A label, so a click anywhere on the row toggles its box.
    const row = document.createElement('label');
    row.className = 'app-item';

    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = 'chk-' + c.id;
    box.checked = true;

    const body = document.createElement('div');
    body.className = 'app-body';
    const name = document.createElement('div');
    name.className = 'app-name';
    name.textContent = String(c.label);
    body.appendChild(name);
    if (typeof c.note === 'string' && c.note !== '') {
      const note = document.createElement('div');
      note.className = 'app-note';
      note.textContent = c.note;
      body.appendChild(note);
    }

    row.appendChild(box);
    row.appendChild(body);
    list.appendChild(row);
  }
}

function showStep(s) {
  step = s;
  SCREENS.forEach((id, i) => {
    document.getElementById(id).classList.toggle('active', i === s);
  });

  const dotIndex = s === 3 ? 2 : s === 2 ? 1 : s;
  for (let i = 0; i < 3; i++) {
    document.getElementById('dot-' + i).classList.toggle('active', i <= dotIndex && s !== 2);
  }

  const backBtn = document.getElementById('btn-back');
  const nextBtn = document.getElementById('btn-next');
  backBtn.classList.toggle('hidden', s !== 1);
  nextBtn.classList.toggle('hidden', s === 2);
  nextBtn.disabled = false;
  if (s === 0) nextBtn.textContent = 'Next';
  else if (s === 1) nextBtn.textContent = 'Install';
  else if (s === 3) nextBtn.textContent = 'Finish';
}

function back() {
  if (step === 1) showStep(0);
}

async function next() {
  if (step === 0) {
    showStep(1);
  } else if (step === 1) {
    await runInstall();
  } else if (step === 3) {
    // Ends the process; the promise never settles.
    await invoke('quit');
  }
}

async function runInstall() {
  // Leaving step 1 first hides the buttons, so the run cannot start twice.
  showStep(2);

  const selectedIds = [];
  for (const c of clients) {
    if (!c || c.detected !== true) continue;
    const box = document.getElementById('chk-' + c.id);
    if (box && box.checked) selectedIds.push(c.id);
  }

  const log = document.getElementById('install-log');
  log.replaceChildren();

  const shown = [];
  try {
    const steps = await invoke('install', { selectedIds });
    if (Array.isArray(steps)) {
      for (const step of steps) shown.push(logEntry(step));
    }
  } catch (e) {
    shown.push({ kind: 'error', text: 'Error: ' + String(e) });
  }
  for (const entry of shown) appendLog(log, entry);

  await new Promise((resolve) => setTimeout(resolve, 900));
  showOutcome(shown);
  showStep(3);
}

// The install answers one {outcome, text} per step; the mark comes from the
// outcome. Anything else is shown as its text, unmarked.
const STEP_MARKS = { done: '\u2713  ', warning: '\u26A0  ' };

function logEntry(step) {
  const outcome = step && typeof step === 'object' ? step.outcome : undefined;
  if (outcome === 'done' || outcome === 'warning') return { kind: outcome, text: STEP_MARKS[outcome] + String(step.text) };
  return { kind: 'plain', text: String(step && typeof step === 'object' ? step.text : step) };
}

// A run that went wrong anywhere says so, and its lines stay on the done
// screen: 900 ms is too short to read them on the way.
function showOutcome(entries) {
  const failed = entries.some((e) => e.kind === 'error');
  const warned = failed || entries.some((e) => e.kind === 'warning');
  const lead = document.getElementById('done-lead');
  const box = document.getElementById('done-log');
  document.querySelector('#s-done h2').textContent = failed ? 'Installation Failed' : 'Installation Complete';
  lead.textContent = failed
    ? 'Orvyne AI Bridge could not be installed.'
    : warned
      ? 'Orvyne AI Bridge has been installed with warnings.'
      : 'Orvyne AI Bridge has been installed successfully.';
  box.replaceChildren();
  box.classList.toggle('hidden', !warned);
  if (warned) for (const entry of entries) appendLog(box, entry);
}

const LOG_CLASSES = { done: 'log-line success', warning: 'log-line warn' };

function appendLog(box, entry) {
  const line = document.createElement('div');
  line.className = LOG_CLASSES[entry.kind] || 'log-line';
  line.textContent = entry.text;
  box.appendChild(line);
}

async function openLink(url) {
  try {
    await invoke('open_url', { url });
  } catch (e) {
    console.error('open_url failed:', e);
  }
}

function initWordmarkAnimation() {
  const wordmark = document.getElementById('wordmark');
  const line = document.getElementById('streak-line');
  const dot = document.getElementById('streak-dot');
  if (!wordmark || !line || !dot) return;

  function runCycle() {
    setTimeout(() => {
      // Long ramp: the sweep below cuts it off before it reaches full glow.
      wordmark.style.transitionDuration = '10400ms';
      wordmark.style.filter = GLOW_FULL;

      setTimeout(() => {
        line.style.opacity = '1';
        const w = wordmark.offsetWidth;
        const sweep = dot.animate(
          [
            { offset: 0, opacity: 0, transform: 'translate(-115%, -50%) scale(1)' },
            { offset: 0.1, opacity: 1, transform: 'translate(-115%, -50%) scale(1)' },
            { offset: 0.82, opacity: 1, transform: `translate(${w + 18}px, -50%) scale(1)` },
            { offset: 0.92, opacity: 1, transform: `translate(${w + 24}px, -50%) scale(2.8)` },
            { offset: 1, opacity: 0, transform: `translate(${w + 24}px, -50%) scale(7)` },
          ],
          { duration: 820, easing: 'cubic-bezier(0.45, 0, 0.95, 0.35)', fill: 'none' },
        );
        sweep.onfinish = () => {
          wordmark.style.transitionDuration = '1300ms';
          wordmark.style.filter = GLOW_OFF;
          line.style.opacity = '0';
          setTimeout(runCycle, 1300);
        };
      }, 6400);
    }, 1000);
  }

  runCycle();
}

function applySettings() {
  const terms = document.getElementById('terms-link');
  if (terms) terms.textContent = TERMS_URL.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
}

function installPathFor(userAgent) {
  const ua = userAgent.toLowerCase();
  // Where this build's service folder lies: the roaming application-data
  // folder plus "Orvyne" (XDG config home on Linux).
  if (ua.includes('linux')) return '~/.config/Orvyne/';
  if (ua.includes('mac')) return '~/Library/Application Support/Orvyne/';
  return null;
}

document.addEventListener('DOMContentLoaded', () => {
  init();
  initWordmarkAnimation();
  const path = installPathFor(navigator.userAgent);
  if (path !== null) document.getElementById('install-path').textContent = path;
  applySettings();
});
