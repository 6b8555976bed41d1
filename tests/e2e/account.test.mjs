// The account flow in a real browser: first boot with the token the process
// printed, logout, a failed login with its message, and a login again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useDashboard, watchErrors, createAccount } from './lib.mjs';

const ctx = useDashboard();

test('setup, logout, wrong password, login', async () => {
  const page = await ctx.browser.newPage();
  const errors = watchErrors(page);

  // Any page sends a first-time visitor to setup.
  await page.goto(`${ctx.dash.base}/`);
  assert.equal(new URL(page.url()).pathname, '/setup');
  assert.equal(await page.title(), 'vyr · setup');
  assert.ok(!ctx.dash.out.stderr.includes('setup token'), 'the token is not logged');

  await createAccount(page, ctx.dash, 'admin', 'correct horse');
  assert.equal(await page.title(), 'vyr · apps');

  await Promise.all([page.waitForURL(`${ctx.dash.base}/login`), page.click('text=logout')]);
  await page.goto(`${ctx.dash.base}/`);
  assert.equal(new URL(page.url()).pathname, '/login');

  await page.fill('input[name=user]', 'admin');
  await page.fill('input[name=password]', 'wrong horse');
  await page.click('button[type=submit]');
  await page.waitForSelector('[role=alert]');
  assert.equal((await page.textContent('[role=alert]')).trim(), 'wrong username or password');
  assert.equal(new URL(page.url()).pathname, '/login');

  await page.fill('input[name=user]', 'admin');
  await page.fill('input[name=password]', 'correct horse');
  await Promise.all([page.waitForURL(`${ctx.dash.base}/`), page.click('button[type=submit]')]);
  assert.equal(await page.title(), 'vyr · apps');
  assert.deepEqual(errors, []);
  await page.close();
});
