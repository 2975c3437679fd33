// A small history router: exact paths, no hash. Links inside the app change the address without a
// page load; the shell serves the start document for every route's address.

export type RouteName = 'root' | 'agent-profile' | 'chat' | 'games' | 'learn' | 'error';

export function normalisePath(path: string): string {
  if (path === '' || path === '/index.html') return '/';
  return path.length > 1 && path.endsWith('/') ? path.slice(0, -1) : path;
}

export function matchRoute(path: string): RouteName {
  switch (normalisePath(path)) {
    case '/':
      return 'root';
    case '/agent-profile':
      return 'agent-profile';
    case '/chat':
      return 'chat';
    case '/games':
      return 'games';
    case '/learn':
      return 'learn';
    default:
      return 'error';
  }
}

function currentPath(): string {
  return typeof location === 'undefined' ? '/' : location.pathname;
}

class Path {
  #value = $state.raw(currentPath());

  get current(): string {
    return this.#value;
  }

  set(value: string): void {
    this.#value = value;
  }
}

export const path = new Path();

export function navigate(to: string, options: { replace?: boolean } = {}): void {
  if (options.replace) history.replaceState(null, '', to);
  else if (to !== location.pathname) history.pushState(null, '', to);
  path.set(currentPath());
}

export function isActive(current: string, target: string): boolean {
  const p = normalisePath(current);
  return p === target || p.startsWith(target + '/') || (target === '/chat' && p === '/');
}

export function startRouter(): () => void {
  const onPop = () => path.set(currentPath());
  const onClick = (e: MouseEvent) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const anchor = (e.target as Element | null)?.closest?.('a');
    if (!anchor || anchor.target || anchor.hasAttribute('download')) return;
    const url = new URL(anchor.href, location.href);
    if (url.origin !== location.origin) return;
    e.preventDefault();
    navigate(url.pathname);
  };
  window.addEventListener('popstate', onPop);
  document.addEventListener('click', onClick);
  return () => {
    window.removeEventListener('popstate', onPop);
    document.removeEventListener('click', onClick);
  };
}
