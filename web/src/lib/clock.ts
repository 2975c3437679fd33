// Timers behind one small interface, so tests can move time by hand.

export type Cancel = () => void;

export interface Clock {
  after(ms: number, run: () => void): Cancel;
  every(ms: number, run: () => void): Cancel;
}

export const windowClock: Clock = {
  after(ms, run) {
    const handle = globalThis.setTimeout(run, ms);
    return () => globalThis.clearTimeout(handle);
  },
  every(ms, run) {
    const handle = globalThis.setInterval(run, ms);
    return () => globalThis.clearInterval(handle);
  },
};
