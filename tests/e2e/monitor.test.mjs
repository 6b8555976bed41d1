// The monitoring pages in a real browser against a host tree in a temp dir
// (the user layout: state and logs under XDG_RUNTIME_DIR, apps under HOME):
// polling picks up changed state files, the scale button drops a request
// file, the log drawer opens, follows and resizes, and hostile names and log
// lines stay text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  mkdirSync, mkdtempSync, writeFileSync, readFileSync, renameSync, existsSync, rmSync, statSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDashboard, launchBrowser, watchErrors, createAccount, eventually } from './lib.mjs';

let dash;
let browser;
let context;
let host;

// A host tree of our own: the dashboard resolves the user layout because
// VYR_STATE_DIR is unset and the user state directory exists.
function makeHost() {
  const root = mkdtempSync(join(tmpdir(), 'vyr-e2e-host-'));
  const h = {
    root,
    state: join(root, 'xdg', 'vyr', 'state'),
    logs: join(root, 'xdg', 'vyr', 'logs'),
    apps: join(root, 'home', '.local', 'share', 'vyr', 'apps'),
  };
  for (const d of [h.state, h.logs, h.apps]) mkdirSync(d, { recursive: true });
  return h;
}

// One instance's state file, written whole under a temporary name and
// renamed, as the runtime does. Alive instances carry this test's own pid.
function writeInstance(app, n, fields = {}) {
  const record = {
    app, n, pid: process.pid, ip: `10.0.0.${n}`, ports: null,
    image: `/srv/deploy/${app}-1.4.2-linux-x64.img`, started: Math.floor(Date.now() / 1000) - 600,
    restarts: 0, health_port: null, published_port: null, published_addr: '', domains: null,
    volumes: null, ...fields,
  };
  const tmp = join(host.state, `.${app}.${n}.json.tmp`);
  writeFileSync(tmp, JSON.stringify(record));
  renameSync(tmp, join(host.state, `${app}.${n}.json`));
}

const marginRight = (page) =>
  page.evaluate(() => getComputedStyle(document.getElementById('page')).marginRight);

before(async () => {
  host = makeHost();
  writeInstance('web', 1);
  dash = await startDashboard({
    VYR_STATE_DIR: '',
    XDG_RUNTIME_DIR: join(host.root, 'xdg'),
    HOME: join(host.root, 'home'),
  });
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  await createAccount(page, dash);
  await page.close();
});

after(async () => {
  await browser?.close();
  await dash?.stop();
  if (host) rmSync(host.root, { recursive: true, force: true });
});

test('the overview row follows a changed state file within one poll', async () => {
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(`${dash.base}/`);
  const row = page.locator('tbody tr', { has: page.locator('a[href="/app/web"]') });
  assert.match(await row.textContent(), /1\/1/);
  const restartsCell = row.locator('td').nth(2);
  assert.equal((await restartsCell.textContent()).trim(), '0');

  writeInstance('web', 1, { restarts: 4 });
  writeInstance('web', 2, { pid: 999999999 });
  // One poll every 3 s: the change shows within one period (plus the fetch).
  await eventually(async () => /1\/2/.test(await row.textContent()), 4500);
  assert.equal((await restartsCell.textContent()).trim(), '4');
  assert.match(await restartsCell.getAttribute('class'), /text-accent/);
  // web is now degraded: the dot turns accent.
  assert.match(await row.locator('span', { hasText: '●' }).getAttribute('class'), /text-accent/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('scale up from the app page drops the request file', async () => {
  writeInstance('web', 2, { pid: 999999999 });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(`${dash.base}/app/web`);
  assert.equal(await page.title(), 'vyr · web');
  const live = page.locator('#live');
  assert.match(await live.textContent(), /web\.1[\s\S]*web\.2/);
  // Only the alive slot has a terminal button.
  assert.deepEqual(await live.locator('button[hx-get^="/partials/termpane/"]').allTextContents(), ['.1']);

  const scaleFile = join(host.apps, 'web', 'control', 'scale');
  assert.equal(existsSync(scaleFile), false);
  const answered = page.waitForResponse((r) => r.url().endsWith('/app/web/scale?to=3') && r.status() === 200);
  await live.locator('button', { hasText: '+' }).click();
  await answered;
  await eventually(() => existsSync(scaleFile), 2000);
  assert.equal(readFileSync(scaleFile, 'utf8'), '3');
  assert.equal(statSync(scaleFile).mode & 0o777, 0o644);
  // The answer replaced the live block's content, and it still polls.
  assert.equal(await page.locator('#live').count(), 1);
  assert.equal(await live.locator('button', { hasText: '+' }).count(), 1);

  // The copy button puts the command on the clipboard and says so.
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: dash.base });
  const copy = page.locator('button[data-cmd="vyr logs web -f"]');
  await copy.click();
  assert.equal(await copy.textContent(), 'copied');
  await eventually(async () => (await copy.textContent()) === 'copy', 3000);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the log drawer opens from an event, follows the log, resizes and closes', async () => {
  writeFileSync(join(host.apps, 'events.log'),
    JSON.stringify({ ts: Math.floor(Date.now() / 1000) - 30, app: 'web', event: 'deploy', detail: 'web-1.4.2-linux-x64.img' }) + '\n');
  let log = '';
  for (let i = 1; i <= 120; i++) log += `line ${i}\n`;
  writeFileSync(join(host.logs, 'web.1.log'), log);

  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(`${dash.base}/`);
  await page.evaluate(() => localStorage.removeItem('drawerW'));
  await page.reload();
  const closedMargin = await marginRight(page);
  const row = page.locator('li', { hasText: 'web-1.4.2-linux-x64.img' });
  assert.match(await row.textContent(), /30s|31s|32s/);
  await row.locator('button', { hasText: 'logs' }).click();
  const pane = page.locator('#drawer .drawer-pane');
  await pane.waitFor();
  assert.match(await pane.locator('header').textContent(), /logs · web[\s\S]*open app →[\s\S]*✕ close/);
  assert.equal(await pane.locator('a', { hasText: 'open app →' }).getAttribute('href'), '/app/web');

  // 52rem at a 1400 px window; the page gives way on the right.
  let box = await pane.boundingBox();
  assert.equal(Math.round(box.width), 832);
  assert.equal(Math.round(box.x + box.width), 1400);
  await eventually(async () => (await marginRight(page)) === '832px', 2000);

  // Only web.1 has a ring, so the drawer's lines are unprefixed; the block
  // follows new lines while the reader stays at its bottom.
  const pre = pane.locator('pre[data-logs]');
  assert.match(await pre.textContent(), /line 1\nline 2\n[\s\S]*line 120\n/);
  writeFileSync(join(host.logs, 'web.1.log'), log + 'line 121 fresh\n');
  await eventually(async () => (await pre.textContent()).includes('line 121 fresh'), 4500);
  const atBottom = await pre.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 30);
  assert.ok(atBottom, 'the followed log stays at its bottom');

  // Drag the handle: the width follows the pointer and is remembered.
  const handle = pane.locator('[data-drawer-resize]');
  const hb = await handle.boundingBox();
  await page.mouse.move(hb.x + hb.width / 2, hb.y + 200);
  await page.mouse.down();
  await page.mouse.move(800, hb.y + 200, { steps: 5 });
  await page.mouse.up();
  box = await pane.boundingBox();
  assert.equal(Math.round(box.width), 600);
  assert.equal(await page.evaluate(() => localStorage.getItem('drawerW')), '600px');

  await pane.locator('button', { hasText: '✕ close' }).click();
  assert.equal(await page.evaluate(() => document.getElementById('drawer').childNodes.length), 0);
  await eventually(async () => (await marginRight(page)) === closedMargin, 2000);
  assert.deepEqual(errors, []);
  await page.close();
});

test('hostile app names and log lines are shown as text and run nothing', async () => {
  const evil = `x"><img src=x onerror="window.__pwned=1">`;
  writeInstance(evil, 1);
  const line = `<script>window.__pwned=2</script> "quoted" 'single' & <b>bold</b>`;
  writeFileSync(join(host.logs, 'web.1.log'), line + '\n');
  writeFileSync(join(host.apps, 'events.log'),
    JSON.stringify({ ts: Math.floor(Date.now() / 1000), app: 'web', event: '<i>x</i>', detail: line }) + '\n');

  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(`${dash.base}/`);
  const link = page.locator('tbody a', { hasText: 'onerror' });
  assert.equal(await link.textContent(), evil);
  assert.equal(await page.locator('li', { hasText: 'single' }).locator('span').nth(2).textContent(), line);
  // Wait out one poll of each fragment, then nothing may have run.
  await page.waitForTimeout(3500);
  assert.equal(await link.textContent(), evil);

  await page.goto(`${dash.base}/app/web`);
  // web runs two instances: the section prefixes each line with its slot.
  assert.equal((await page.locator('pre[data-logs]').textContent()).trim(), `web.1 | ${line}`);
  await page.locator('li', { hasText: 'single' }).locator('button', { hasText: 'logs' }).click();
  const drawerPre = page.locator('#drawer pre[data-logs]');
  await drawerPre.waitFor();
  assert.equal((await drawerPre.textContent()).trim(), line);

  // The hostile app's own page works by its encoded address.
  await page.goto(`${dash.base}/`);
  await page.locator('tbody a', { hasText: 'onerror' }).click();
  await page.waitForURL(/\/app\/x%22/);
  assert.equal(await page.title(), `vyr · ${evil}`);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.locator('b').count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});
