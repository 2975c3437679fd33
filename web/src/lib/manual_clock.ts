// A clock for tests: time moves only through advance(), running due timers in time order.
import type { Cancel, Clock } from './clock';

interface Timer {
  id: number;
  due: number;
  period: number | null;
  run: () => void;
}

export class ManualClock implements Clock {
  private now = 0;
  private nextId = 0;
  private timers: Timer[] = [];

  after(ms: number, run: () => void): Cancel {
    return this.add(ms, null, run);
  }

  every(ms: number, run: () => void): Cancel {
    return this.add(ms, ms, run);
  }

  get pending(): number {
    return this.timers.length;
  }

  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const next = this.timers
        .filter((t) => t.due <= end)
        .sort((a, b) => a.due - b.due || a.id - b.id)[0];
      if (!next) break;
      this.now = next.due;
      if (next.period === null) this.timers = this.timers.filter((t) => t !== next);
      else next.due += next.period;
      next.run();
    }
    this.now = end;
  }

  private add(ms: number, period: number | null, run: () => void): Cancel {
    const timer = { id: this.nextId++, due: this.now + ms, period, run };
    this.timers.push(timer);
    return () => {
      this.timers = this.timers.filter((t) => t !== timer);
    };
  }
}
