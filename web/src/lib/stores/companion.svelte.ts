import { avatarPresetUrl, findTemplate, tuningSummary, type PersonalityTemplate } from '../templates';
import { settings, type Settings } from './settings.svelte';

export interface Companion {
  name: string;
  userName: string;
  personality: PersonalityTemplate;
  soulSummary: string;
  avatarUrl: string;
  profileBio: string;
  communicationStyle: string;
  customSoulInstructions: string;
  greetingMode: string;
  starterGreeting: string;
  tuningSummary: string;
}

export function avatarUrl(s: Pick<Settings, 'avatarSource' | 'avatarDataUrl' | 'avatarPresetId'>): string {
  if (s.avatarSource === 'upload' && s.avatarDataUrl) return s.avatarDataUrl;
  return avatarPresetUrl(s.avatarPresetId);
}

export function companionOf(s: Settings): Companion {
  const personality = findTemplate(s.personalityTemplate);
  return {
    name: s.companionName,
    userName: s.userName || 'there',
    personality,
    soulSummary: personality.soul,
    avatarUrl: avatarUrl(s),
    profileBio: s.profileBio,
    communicationStyle: s.communicationStyle,
    customSoulInstructions: s.customSoulInstructions,
    greetingMode: s.greetingMode,
    starterGreeting: s.starterGreeting,
    tuningSummary: tuningSummary(s),
  };
}

class CompanionView {
  #value = $derived(companionOf(settings.current));

  get current(): Companion {
    return this.#value;
  }
}

export const companion = new CompanionView();
