import { afterEach, describe, expect, it, vi } from 'vitest';

import { isActive, matchRoute } from '../src/lib/router.svelte';
import { signIn, signOut } from '../src/lib/sign_in';
import { platformStore } from '../src/lib/stores/platform.svelte';
import { installFakeBridge, Rejection } from './fake_bridge';

afterEach(() => vi.unstubAllGlobals());

const session = { accessToken: 'a', refreshToken: 'r', expiresAt: 1, user: { id: 'u', email: 'sam@example.com' } };

describe('sign-in', () => {
  it('sends the email trimmed and the password as typed, and stores the session', async () => {
    const fake = installFakeBridge({ platform_sign_in: () => session });
    expect(await signIn('  sam@example.com ', ' secret ')).toEqual({ ok: true });
    expect(fake.callsOf('platform_sign_in')).toEqual([{ email: 'sam@example.com', password: ' secret ' }]);
    expect(platformStore.current.session).toEqual(session);
  });

  it.each([
    ['blank email', '   ', 'pw'],
    ['blank password', 'sam@example.com', '   '],
  ])('%s does nothing', async (_, email, password) => {
    const fake = installFakeBridge({ platform_sign_in: () => session });
    await signIn(email, password);
    expect(fake.calls).toEqual([]);
  });

  it('a refusal shows "Sign-in failed.", never the back end\'s wording', async () => {
    platformStore.reset();
    installFakeBridge({ platform_sign_in: () => new Rejection('Invalid login credentials') });
    expect(await signIn('sam@example.com', 'wrong')).toEqual({ ok: false, error: 'Sign-in failed.' });
    expect(platformStore.current.session).toBeNull();
  });

  it('outside the shell the page\'s own text shows', async () => {
    const outcome = await signIn('sam@example.com', 'pw');
    expect(outcome.ok).toBe(false);
    expect(outcome.ok ? '' : outcome.error).toBe('This needs the Velmora desktop app.');
  });

  it('signing out forgets the session', async () => {
    const fake = installFakeBridge({ platform_sign_out: () => null });
    platformStore.setSession(session);
    await signOut();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['platform_sign_out']);
    expect(platformStore.current.session).toBeNull();
  });
});

describe('router', () => {
  it.each([
    ['/', 'root'], ['/index.html', 'root'], ['/agent-profile', 'agent-profile'], ['/chat', 'chat'],
    ['/games', 'games'], ['/games/', 'games'], ['/learn', 'learn'], ['/Games', 'error'], ['/games/x', 'error'], ['/nope', 'error'],
  ])('%s is %s', (path, route) => expect(matchRoute(path)).toBe(route));

  it.each([
    ['/', '/chat', true], ['/chat', '/chat', true], ['/games', '/chat', false], ['/games/x', '/games', true],
    ['/gamesx', '/games', false], ['/learn', '/learn', true],
  ])('on %s the link %s is active: %s', (current, target, active) => expect(isActive(current, target)).toBe(active));
});
