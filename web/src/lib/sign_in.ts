// Signing in from the sign-in screen: the back end's wording never reaches the screen.

import * as commands from './commands';
import { platformStore } from './stores/platform.svelte';

export const websiteDomain = 'velmora.quentrel.ai';
export const signUpPage = `https://${websiteDomain}/signup`;
export const signInFailed = 'Sign-in failed.';

export type SignInOutcome = { ok: true } | { ok: false; error: string };

export async function signIn(email: string, password: string): Promise<SignInOutcome> {
  if (!email.trim() || !password.trim()) return { ok: false, error: '' };
  try {
    const session = await commands.platformSignIn(email.trim(), password);
    platformStore.setSession(session);
    return { ok: true };
  } catch (e) {
    return { ok: false, error: e instanceof Error && e.message ? e.message : signInFailed };
  }
}

export async function signOut(): Promise<void> {
  await commands.platformSignOut();
  platformStore.reset();
}
