// Made outside the page that first asks for it: a store or an effect made while a page is being
// set up belongs to that page and stops with it, and what is made here outlives every page.
export function outlivingPage<T>(make: () => T): T {
  let made: { value: T } | undefined;
  $effect.root(() => {
    made = { value: make() };
  });
  return made!.value;
}
