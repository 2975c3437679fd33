import { derived, get, writable } from 'svelte/store';

import type { PlatformSession } from '../types';

export interface PlatformState {
  session: PlatformSession | null;
  loading: boolean;
}

function createPlatformStore() {
  const store = writable<PlatformState>({ session: null, loading: false });
  return {
    subscribe: store.subscribe,
    current: () => get(store),
    setSession: (session: PlatformSession | null) => store.set({ session, loading: false }),
    reset: () => store.set({ session: null, loading: false }),
  };
}

export const platformStore = createPlatformStore();
export const isPlatformSignedIn = derived(platformStore, (p) => p.session !== null);
