// The account flow in a real browser: first boot with the token the process
// printed, logout, a failed login with its message, and a login again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDashboard, launchBrowser, watchErrors, createAccount } from './lib.mjs';

let dash;
let browser;

before(async () => {
  dash = await startDashboard();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await dash?.stop();
});

test('setup, logout, wrong password, login', async () => {
  const page = await browser.newPage();
  const errors = watchErrors(page);

  // Any page sends a first-time visitor to setup.
  await page.goto(`${dash.base}/`);
  assert.equal(new URL(page.url()).pathname, '/setup');
  assert.equal(await page.title(), 'vyr · setup');
  assert.ok(!dash.out.stderr.includes('setup token'), 'the token is not logged');

  await createAccount(page, dash, 'admin', 'correct horse');
  assert.equal(await page.title(), 'vyr · apps');

  await Promise.all([page.waitForURL(`${dash.base}/login`), page.click('text=logout')]);
  await page.goto(`${dash.base}/`);
  assert.equal(new URL(page.url()).pathname, '/login');

  await page.fill('input[name=user]', 'admin');
  await page.fill('input[name=password]', 'wrong horse');
  await page.click('button[type=submit]');
  await page.waitForSelector('[role=alert]');
  assert.equal((await page.textContent('[role=alert]')).trim(), 'wrong username or password');
  assert.equal(new URL(page.url()).pathname, '/login');

  await page.fill('input[name=user]', 'admin');
  await page.fill('input[name=password]', 'correct horse');
  await Promise.all([page.waitForURL(`${dash.base}/`), page.click('button[type=submit]')]);
  assert.equal(await page.title(), 'vyr · apps');
  assert.deepEqual(errors, []);
  await page.close();
});
