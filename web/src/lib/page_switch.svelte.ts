// Which page the window shows. A page whose code loads on first use takes over only once it has
// loaded: until then the page the user left stays on screen instead of an empty window.

export type PageModule<C> = { default: C };

export type ShownPage<R, C> = { route: R; component: C | null } | { route: R; error: unknown };

export class PageSwitch<R extends string, C> {
  #shown = $state.raw<ShownPage<R, C> | null>(null);
  #wanted: R | null = null;
  readonly #loads: Partial<Record<R, () => Promise<PageModule<C>>>>;

  constructor(loads: Partial<Record<R, () => Promise<PageModule<C>>>>) {
    this.#loads = loads;
  }

  get shown(): ShownPage<R, C> | null {
    return this.#shown;
  }

  show(route: R): void {
    if (route === this.#wanted) return;
    this.#wanted = route;
    const load = this.#loads[route];
    if (!load) {
      this.#shown = { route, component: null };
      return;
    }
    // Only the latest navigation lands: a page left before its code arrived never shows.
    load().then(
      (module) => {
        if (this.#wanted === route) this.#shown = { route, component: module.default };
      },
      (error: unknown) => {
        if (this.#wanted === route) this.#shown = { route, error };
      },
    );
  }
}
