import './fonts.css';
import './app.css';

import { mount } from 'svelte';

import App from './App.svelte';

const target = document.getElementById('app') as HTMLElement;
// The frame index.html painted first goes in the same task as the app's own first render.
target.replaceChildren();
mount(App, { target });
