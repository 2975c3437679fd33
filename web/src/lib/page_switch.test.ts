import { describe, expect, it } from 'vitest';

import { PageSwitch, type PageModule } from './page_switch.svelte';

type Route = 'root' | 'learn' | 'games';

// Each page's code arrives when the test says so.
function pages() {
  const pending = new Map<Route, { resolve: (m: PageModule<string>) => void; reject: (e: unknown) => void }>();
  const load = (route: Route) => () =>
    new Promise<PageModule<string>>((resolve, reject) => pending.set(route, { resolve, reject }));
  const arrive = async (route: Route) => {
    pending.get(route)!.resolve({ default: `${route} page` });
    await Promise.resolve();
  };
  const fail = async (route: Route, error: unknown) => {
    pending.get(route)!.reject(error);
    await Promise.resolve();
  };
  const switcher = new PageSwitch<Route, string>({ learn: load('learn'), games: load('games') });
  return { switcher, arrive, fail, shown: () => switcher.shown };
}

describe('the page shown', () => {
  it('a page that comes with the app shows at once', () => {
    const { switcher, shown } = pages();
    expect(shown()).toBeNull();
    switcher.show('root');
    expect(shown()).toEqual({ route: 'root', component: null });
  });

  it('the page left stays on screen until the next page has loaded', async () => {
    const { switcher, arrive, shown } = pages();
    switcher.show('root');
    switcher.show('learn');
    expect(shown()).toEqual({ route: 'root', component: null });
    await arrive('learn');
    expect(shown()).toEqual({ route: 'learn', component: 'learn page' });
  });

  it.each([
    ['back to a page of the app', 'root' as const, { route: 'root', component: null }],
    ['to another page that loads', 'games' as const, { route: 'games', component: 'games page' }],
  ])('a page left before it loaded never shows: %s', async (_, next, expected) => {
    const { switcher, arrive, shown } = pages();
    switcher.show('root');
    switcher.show('learn');
    switcher.show(next);
    if (next === 'games') await arrive('games');
    await arrive('learn');
    expect(shown()).toEqual(expected);
  });

  it('a page whose code does not load shows why, and the next navigation still works', async () => {
    const { switcher, arrive, fail, shown } = pages();
    switcher.show('root');
    switcher.show('learn');
    const error = new Error('Importing a module script failed.');
    await fail('learn', error);
    expect(shown()).toEqual({ route: 'learn', error });
    switcher.show('games');
    await arrive('games');
    expect(shown()).toEqual({ route: 'games', component: 'games page' });
  });

  it('asking again for the page shown loads nothing more', async () => {
    let loads = 0;
    const switcher = new PageSwitch<Route, string>({ learn: () => (loads++, Promise.resolve({ default: 'learn page' })) });
    switcher.show('learn');
    switcher.show('learn');
    await Promise.resolve();
    expect(loads).toBe(1);
    expect(switcher.shown).toEqual({ route: 'learn', component: 'learn page' });
  });
});
