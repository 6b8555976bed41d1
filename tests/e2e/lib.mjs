// Shared set-up of the browser tests: start the real dashboard executable on
// a free port with its own data directory, and drive Debian's Chromium
// through playwright-core.
import { spawn } from 'node:child_process';
import { before, after } from 'node:test';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import net from 'node:net';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

export const binary = resolve(
  process.env.VYR_DASHBOARD_BINARY ||
    new URL('../../build/vyr-dashboard', import.meta.url).pathname);

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// Starts the dashboard; resolves once /healthz answers. `stdout` and
// `stderr` collect what the process printed.
export async function startDashboard(env = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'vyr-e2e-'));
  const port = await freePort();
  const child = spawn(binary, [], {
    cwd: dir,
    env: {
      PATH: process.env.PATH,
      HOME: dir,
      DATA_DIR: join(dir, 'data'),
      VYR_STATE_DIR: join(dir, 'run', 'state'),
      TMPDIR: dir,
      PORT: String(port),
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const out = { stdout: '', stderr: '' };
  let spawnError = null;
  child.on('error', (e) => { spawnError = e; });
  child.stdout.on('data', (d) => { out.stdout += d; });
  child.stderr.on('data', (d) => { out.stderr += d; });
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    if (spawnError) throw spawnError;
    if (child.exitCode !== null) throw new Error(`dashboard exited: ${out.stderr}`);
    try {
      const r = await fetch(`${base}/healthz`);
      if (r.ok) break;
    } catch {}
    if (Date.now() > deadline) throw new Error(`dashboard did not start: ${out.stderr}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    base,
    dir,
    out,
    child,
    async stop() {
      child.kill('SIGKILL');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Waits until `read()` gives a truthy value.
export async function eventually(read, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await read();
    if (v) return v;
    if (Date.now() > deadline) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Collects console errors and failed requests of a page.
export function watchErrors(page) {
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('requestfailed', (r) => errors.push(`${r.url()} ${r.failure()?.errorText}`));
  return errors;
}

// First boot: read the token the process printed and create the account.
export async function createAccount(page, dash, user = 'admin', password = 'correct horse') {
  const token = await eventually(() => dash.out.stdout.match(/setup token: (\S+)/)?.[1]);
  await page.goto(`${dash.base}/setup`);
  await page.fill('input[name=token]', token);
  await page.fill('input[name=user]', user);
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForURL(`${dash.base}/`), page.click('button[type=submit]')]);
}

// Demonstration mode: log in as mock with the password the start-up line
// printed.
export async function loginMock(page, dash) {
  const password = await eventually(() => dash.out.stderr.match(/login mock \/ ([0-9a-f]{16})/)?.[1]);
  await page.goto(`${dash.base}/login`);
  await page.fill('input[name=user]', 'mock');
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForURL(`${dash.base}/`), page.click('button[type=submit]')]);
}

export const fakeRuntimeBinary = resolve(
  process.env.VYR_FAKE_RUNTIME ||
    new URL('../../build/tests/fake_terminal_runtime', import.meta.url).pathname);

// Starts the fake runtime's terminal side on the given control directories;
// resolves once it says "ready".
export async function startFakeRuntime(dirs) {
  const child = spawn(fakeRuntimeBinary, dirs, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  await eventually(() => out.includes('ready') || child.exitCode !== null);
  if (child.exitCode !== null) throw new Error(`fake runtime exited: ${out}`);
  return {
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    },
  };
}

// Starts a dashboard (with `env`) and a browser before the file's tests and
// stops both after them; the returned object holds `dash` and `browser`.
// `started(ctx)` runs once both are up; what it returns is called at the end.
export function useDashboard(env = {}, started = async () => {}) {
  const ctx = {};
  let finish = null;
  before(async () => {
    ctx.dash = await startDashboard(env);
    ctx.browser = await launchBrowser();
    finish = await started(ctx);
  });
  after(async () => {
    await finish?.();
    await ctx.browser?.close();
    await ctx.dash?.stop();
  });
  return ctx;
}
