// The learn page as a whole: its start (the stored settings, then the course) and the settings
// layer over it.
import { describe, expect, it, vi } from 'vitest';

import { Rejection, settle } from '../../../tests/fake_bridge';
import { commandNames, dashboard, fake, learnFixture, open, page, queue, stored } from '../../../tests/learn_fixture';
import { settings } from '../stores/settings.svelte';

learnFixture();

describe('load', () => {
  it('reads the settings, then the dashboard and the review queue', async () => {
    await open();
    expect(commandNames()).toEqual(['get_saved_settings', 'get_learning_dashboard', 'get_review_queue']);
    expect(settings.current.companionName).toBe('Ada');
    expect(page.current).toMatchObject({ ready: true, busy: false, error: '', loadedOk: true });
    expect(page.current.dashboard?.units[0].id).toBe('es-u01');
    expect(page.current.reviewView?.items?.map((i) => i.lemma)).toEqual(['hola']);
  });

  it('a failed history read still loads the course', async () => {
    await open({ get_saved_settings: () => new Rejection('database is locked') });
    expect(page.current).toMatchObject({ ready: true, loadedOk: false, error: '' });
    expect(page.current.dashboard).not.toBeNull();
  });

  it("a failed load shows the page's own text and keeps what was on screen; Try again loads anew", async () => {
    await open();
    fake.handlers.set('get_review_queue', () => new Rejection('no such table'));
    await page.course.load();
    expect(page.current.error).toBe('Could not load Learn.');
    expect(page.current.dashboard).not.toBeNull();
    expect(page.current.reviewView?.items).toHaveLength(1);
    fake.handlers.set('get_review_queue', () => queue([]));
    await page.course.load();
    expect(page.current.error).toBe('');
    expect(page.current.reviewView?.items).toEqual([]);
  });
});

describe('settings over the learn page', () => {
  it('closing the panel saves the settings after a good load', async () => {
    await open();
    fake.calls.length = 0;
    page.settingsLayer.show();
    settings.updateField('companionName', 'Bea');
    page.settingsLayer.close();
    await settle();
    expect(fake.callsOf('save_settings').map((a) => (a.payload as { companionName: string }).companionName)).toEqual(['Bea']);
  });

  it('saves nothing when the page could not read the stored settings', async () => {
    await open({ get_saved_settings: () => new Rejection('database is locked') });
    settings.updateField('companionName', 'Bea');
    page.settingsLayer.close();
    await vi.advanceTimersByTimeAsync(2000);
    page.unmount();
    expect(fake.callsOf('save_settings')).toEqual([]);
  });

  it('finishing the wizard saves, reads the settings back and loads again', async () => {
    await open();
    fake.calls.length = 0;
    await page.settingsLayer.completeWizard();
    expect(commandNames()).toEqual(['save_settings', 'get_saved_settings', 'get_learning_dashboard', 'get_review_queue']);
  });
});
