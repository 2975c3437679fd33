// A stub page's Settings button asks the root page to open its panel on arrival.
let settingsRequested = false;

export function requestSettingsOnArrival(): void {
  settingsRequested = true;
}

export function takeSettingsRequest(): boolean {
  const requested = settingsRequested;
  settingsRequested = false;
  return requested;
}
