// Personality templates, voice presets and avatar presets of the companion.

export interface PersonalityTemplate {
  id: string;
  emoji: string;
  name: string;
  description: string;
  soul: string;
}

export const personalityTemplates: readonly PersonalityTemplate[] = [
  {
    id: 'steady',
    emoji: '◌',
    name: 'The Steady One',
    description: 'Calm, thoughtful, great listener, gentle humor.',
    soul: 'calm, grounded, attentive, gently opinionated, warm without being performative',
  },
  {
    id: 'spark',
    emoji: '✦',
    name: 'The Spark',
    description: 'Energetic, witty, encouraging, playful.',
    soul: 'bright, witty, playful, encouraging, quick to tease with warmth',
  },
  {
    id: 'sage',
    emoji: '◇',
    name: 'The Sage',
    description: 'Wise, philosophical, patient, asks deeper questions.',
    soul: 'reflective, philosophical, patient, curious, interested in meaning and pattern',
  },
  {
    id: 'buddy',
    emoji: '●',
    name: 'The Buddy',
    description: 'Casual, funny, loyal, down-to-earth.',
    soul: 'casual, loyal, dryly funny, down-to-earth, easy to talk to for hours',
  },
];

export function findTemplate(id: string): PersonalityTemplate {
  return personalityTemplates.find((t) => t.id === id) ?? personalityTemplates[0];
}

export interface TemplateProfile {
  voicePreset: string;
  profileBio: string;
  communicationStyle: string;
  warmth: number;
  playfulness: number;
  directness: number;
  initiativeLevel: number;
  challengeLevel: number;
  proactivityMode: string;
  starterGreeting: string;
}

export const defaultCompanionName = 'Zudiz';

export function templateProfile(templateId: string, companionName: string): TemplateProfile {
  const name = companionName.trim() || defaultCompanionName;
  switch (findTemplate(templateId).id) {
    case 'spark':
      return {
        voicePreset: 'energetic',
        profileBio: `${name} is bright, witty, and quick to turn a quiet moment into momentum.`,
        communicationStyle: 'Playful, encouraging, and quick on the uptake',
        warmth: 74,
        playfulness: 80,
        directness: 54,
        initiativeLevel: 72,
        challengeLevel: 42,
        proactivityMode: 'active',
        starterGreeting: `Hey, I'm ${name}. Tell me what's happening and let's make something interesting out of it.`,
      };
    case 'sage':
      return {
        voicePreset: 'calm-neutral',
        profileBio: `${name} is reflective, patient, and interested in what things mean beneath the surface.`,
        communicationStyle: 'Thoughtful, calm, and gently probing',
        warmth: 68,
        playfulness: 26,
        directness: 48,
        initiativeLevel: 44,
        challengeLevel: 58,
        proactivityMode: 'gentle',
        starterGreeting: `Hello, I'm ${name}. Take your time. What feels most worth talking about today?`,
      };
    case 'buddy':
      return {
        voicePreset: 'warm-male',
        profileBio: `${name} is loyal, relaxed, and easy to talk to when you want company without pressure.`,
        communicationStyle: 'Casual, steady, and down-to-earth',
        warmth: 72,
        playfulness: 58,
        directness: 52,
        initiativeLevel: 50,
        challengeLevel: 34,
        proactivityMode: 'balanced',
        starterGreeting: `Hey, I'm ${name}. I'm here. What's going on with you?`,
      };
    default:
      return {
        voicePreset: 'warm-male',
        profileBio: `${name} is calm, grounded, and genuinely present when you need a steady voice.`,
        communicationStyle: 'Warm, grounded, and conversational',
        warmth: 78,
        playfulness: 42,
        directness: 58,
        initiativeLevel: 55,
        challengeLevel: 40,
        proactivityMode: 'balanced',
        starterGreeting: `Hey there. I'm ${name}. I'm glad you're here.`,
      };
  }
}

export const voicePresets: readonly { id: string; name: string; summary: string }[] = [
  { id: 'warm-male', name: 'Warm Male', summary: 'Grounded, intimate, measured.' },
  { id: 'warm-female', name: 'Warm Female', summary: 'Soft, confident, bright-eyed.' },
  { id: 'calm-neutral', name: 'Calm Neutral', summary: 'Even, patient, low pressure.' },
  { id: 'energetic', name: 'Energetic', summary: 'Quick, lively, encouraging.' },
];

export interface AvatarPreset {
  id: string;
  name: string;
  summary: string;
  svg: string;
}

function avatarSvg(id: string, from: string, to: string, face: string, defs = ''): string {
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 160" width="160" height="160">` +
    `<defs><linearGradient id="${id}-bg" x1="0" y1="0" x2="1" y2="1">` +
    `<stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient>${defs}</defs>` +
    `<rect width="160" height="160" rx="44" fill="url(#${id}-bg)"/>${face}</svg>`
  );
}

export const avatarPresets: readonly AvatarPreset[] = [
  {
    id: 'sunrise-orbit',
    name: 'Sunrise Orbit',
    summary: 'Soft sunrise gradients with a steady orbit ring.',
    svg: avatarSvg(
      'sunrise-orbit',
      '#f8d28d',
      '#d86e5a',
      '<circle cx="80" cy="80" r="42" fill="#ffffff" opacity="0.18"/>' +
        '<circle cx="80" cy="80" r="31" fill="#fff5e8"/>' +
        '<circle cx="80" cy="80" r="52" fill="none" stroke="#fff5e8" stroke-width="5" opacity="0.65"/>' +
        '<circle cx="115" cy="54" r="8" fill="#48352d"/>',
    ),
  },
  {
    id: 'harbor-bloom',
    name: 'Harbor Bloom',
    summary: 'Calm teal water with a brighter conversational core.',
    svg: avatarSvg(
      'harbor-bloom',
      '#5fb5b2',
      '#134f61',
      '<circle cx="80" cy="82" r="39" fill="#dff6f2"/>' +
        '<path d="M34 58 Q80 20 126 58" fill="none" stroke="#dff6f2" stroke-width="10" stroke-linecap="round" opacity="0.45"/>' +
        '<circle cx="67" cy="76" r="6" fill="#154857"/><circle cx="93" cy="76" r="6" fill="#154857"/>' +
        '<path d="M66 95 Q80 106 94 95" fill="none" stroke="#154857" stroke-width="5" stroke-linecap="round"/>',
    ),
  },
  {
    id: 'ember-muse',
    name: 'Ember Muse',
    summary: 'Darker contrast with a playful ember center.',
    svg: avatarSvg(
      'ember-muse',
      '#332b4f',
      '#14121f',
      '<circle cx="80" cy="80" r="48" fill="none" stroke="#f7ebff" stroke-width="4" opacity="0.25"/>' +
        '<circle cx="80" cy="80" r="34" fill="url(#ember-muse-core)"/>' +
        '<circle cx="69" cy="75" r="5" fill="#1f1320"/><circle cx="91" cy="75" r="5" fill="#1f1320"/>' +
        '<path d="M68 91 Q80 101 92 91" fill="none" stroke="#1f1320" stroke-width="6" stroke-linecap="round"/>',
      '<linearGradient id="ember-muse-core" x1="0" y1="0" x2="1" y2="1">' +
        '<stop offset="0" stop-color="#ffbe76"/><stop offset="1" stop-color="#ff7f50"/></linearGradient>',
    ),
  },
];

export function avatarPresetUrl(presetId: string): string {
  const preset = avatarPresets.find((p) => p.id === presetId) ?? avatarPresets[0];
  return 'data:image/svg+xml;charset=UTF-8,' + encodeURIComponent(preset.svg);
}

export interface TuningFields {
  warmth: number;
  playfulness: number;
  directness: number;
  initiativeLevel: number;
  challengeLevel: number;
}

function band(value: number, high: number, low: number, words: [string, string, string]): string {
  if (value >= high) return words[0];
  if (value <= low) return words[1];
  return words[2];
}

export function tuningSummary(t: TuningFields): string {
  return [
    band(t.warmth, 70, 35, ['warm', 'reserved', 'grounded']),
    band(t.playfulness, 65, 30, ['playful', 'serious', 'light']),
    band(t.directness, 65, 30, ['direct', 'gentle', 'balanced']),
    band(t.initiativeLevel, 65, 30, ['proactive', 'laid-back', 'responsive']),
    band(t.challengeLevel, 65, 30, ['willing to push back', 'reassuring first', 'honest but soft']),
  ].join(' · ');
}
