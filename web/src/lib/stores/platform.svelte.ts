import type { PlatformSession } from '../types';

export interface PlatformState {
  session: PlatformSession | null;
  loading: boolean;
}

class PlatformStore {
  #state = $state.raw<PlatformState>({ session: null, loading: false });
  #signedIn = $derived(this.#state.session !== null);

  get current(): PlatformState {
    return this.#state;
  }

  get signedIn(): boolean {
    return this.#signedIn;
  }

  setSession(session: PlatformSession | null): void {
    this.#state = { session, loading: false };
  }

  reset(): void {
    this.#state = { session: null, loading: false };
  }
}

export const platformStore = new PlatformStore();
