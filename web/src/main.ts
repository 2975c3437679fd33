import './fonts.css';
import './app.css';

import { mount } from 'svelte';

import App from './App.svelte';

// The first screen uses every weight of the face: all are asked for now, while the app starts,
// rather than one by one as layout meets them, each arrival redrawing the screen.
if (document.fonts) {
  for (const weight of [400, 500, 600, 700]) void document.fonts.load(`${weight} 1em Outfit`).catch(() => undefined);
}

const target = document.getElementById('app') as HTMLElement;
// The frame index.html painted first goes in the same task as the app's own first render.
target.replaceChildren();
mount(App, { target });
