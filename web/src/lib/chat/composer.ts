// The composer's rules: what it sends, when its buttons show, how images are staged and dropped.
import type { AttachmentView, ChatSettingsView } from './records';
import { firstEnabled } from './records';
import { chatProviders } from '../providers';

export const maxAttachments = 3;
export const counterThreshold = 500;
export const draftConversationId = 'draft';
export const maxTextAreaPx = 120;

export const attachDialogOptions = Object.freeze({
  title: 'Attach image',
  multiple: true,
  filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
});

const visionModels = ['gpt-4o', 'gpt-4.1', 'gpt-5', 'vision', 'llava', 'qwen-vl'];

export function supportsVision(
  settings: Pick<ChatSettingsView, 'provider' | 'apiKey' | 'model' | 'llmChain'>,
): boolean {
  const model = settings.model.toLowerCase();
  const protocol = chatProviders.get(settings.provider)?.protocol;
  if (protocol === 'anthropic_messages') {
    return model.includes('claude-3') || model.includes('claude-4');
  }
  const vision = visionModels.some((name) => model.includes(name));
  if (protocol !== 'openai_responses') return vision;
  const credentials =
    settings.apiKey.trim() !== '' || firstEnabled(settings.llmChain)?.authMethod === 'oauth';
  return vision && credentials;
}

export const shortcodes: Readonly<Record<string, string>> = {
  ':smile:': '😄',
  ':grin:': '😁',
  ':joy:': '😂',
  ':wink:': '😉',
  ':blush:': '😊',
  ':sparkles:': '✨',
  ':heart:': '❤️',
  ':fire:': '🔥',
  ':wave:': '👋',
  ':thinking:': '🤔',
  ':sob:': '😭',
  ':thumbsup:': '👍',
  ':eyes:': '👀',
  ':star:': '⭐',
  ':100:': '💯',
};

export function replaceShortcodes(text: string): string {
  return text.replace(/:\w+:/g, (code) =>
    Object.hasOwn(shortcodes, code) ? shortcodes[code] : code,
  );
}

// The text as a send or an image prompt takes it.
export function outgoingText(text: string): string {
  return replaceShortcodes(text.trim());
}

// The length the webview counts: UTF-16 code units.
export function counterText(text: string): string | null {
  return text.length > counterThreshold ? String(text.length) : null;
}

export function composerPlaceholder(companionName: string, canSend: boolean): string {
  return canSend
    ? `Message ${companionName}... (Enter to send)`
    : 'Set up a provider in Settings to start chatting';
}

export interface ComposerKey {
  key: string;
  shiftKey: boolean;
  isComposing?: boolean;
  preventDefault(): void;
}

// Enter sends and Shift+Enter breaks the line; Enter ending an input method's word does neither.
export function isSendKey(event: ComposerKey): boolean {
  if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return false;
  event.preventDefault();
  return true;
}

export interface ButtonView {
  shown: boolean;
  disabled: boolean;
}

export function sendButton(text: string, stagedCount: number, canSend: boolean): ButtonView {
  return { shown: text.trim() !== '' || stagedCount > 0, disabled: !canSend };
}

// While a picture is awaited the button rests, so a second press cannot ask again.
export function imageButton(text: string, imageGenerationEnabled: boolean, imagePending = false): ButtonView {
  return { shown: imageGenerationEnabled, disabled: text.trim() === '' || imagePending };
}

export function attachDisabled(vision: boolean, stagedCount: number): boolean {
  return !vision || stagedCount >= maxAttachments;
}

export const textOnlyReason = 'This model reads text only, so images cannot be attached.';
export const tooManyReason = `Up to ${maxAttachments} images go with one message.`;

// Why the attach button is disabled, as its tooltip says; its name stays "Attach image".
export function attachTooltip(vision: boolean, stagedCount: number): string {
  if (!vision) return textOnlyReason;
  if (stagedCount >= maxAttachments) return tooManyReason;
  return 'Attach image';
}

// The text area grows with its content up to 120 px, then scrolls.
export function textAreaHeight(scrollHeight: number): number {
  return Math.min(scrollHeight, maxTextAreaPx);
}

export function stagedSizeLabel(fileSizeBytes: number | undefined): string {
  return `${Math.max(1, Math.round((fileSizeBytes ?? 0) / 1024))} KB`;
}

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() || path;
}

// The file dialog answers nothing, one path or several.
export function dialogPaths(result: string | string[] | null | undefined): string[] {
  if (result === null || result === undefined) return [];
  return Array.isArray(result) ? result : [result];
}

export interface SendDetail<A> {
  text: string;
  attachmentIds: string[];
  attachments: A[];
}

export type DropEvent =
  | { type: 'enter'; paths: string[] }
  | { type: 'over' }
  | { type: 'drop'; paths: string[] }
  | { type: 'leave' };

export interface ComposerDeps<A> {
  // `stage_message_attachment`, its attachment with the returned `dataUrl` merged in.
  stage(conversationId: string, filePath: string): Promise<A>;
  // `delete_staged_attachment`.
  deleteStaged(attachmentId: string): Promise<unknown>;
  // Told when a staging that was awaited lands, so the view can follow.
  changed?: () => void;
}

export class Composer<A extends AttachmentView = AttachmentView> {
  text = '';
  staged: A[] = [];
  emojiOpen = false;
  dragActive = false;
  // Why the last choice or drop attached less than it was given; empty when all went in.
  refusal = '';
  // A picture asked for and not yet come (or failed).
  imagePending = false;

  constructor(private readonly deps: ComposerDeps<A>) {}

  // After a send the back end has linked the staged images, so none is deleted.
  clearComposerState(): void {
    this.text = '';
    this.staged = [];
    this.emojiOpen = false;
    this.refusal = '';
  }

  send(canSend: boolean): SendDetail<A> | null {
    const text = outgoingText(this.text);
    if (text === '' && this.staged.length === 0) return null;
    if (!canSend) return null;
    const detail = {
      text,
      attachmentIds: this.staged.map((a) => a.id),
      attachments: [...this.staged],
    };
    this.clearComposerState();
    return detail;
  }

  // A transcript replaces the text and goes at once, staged images with it.
  sendTranscript(transcript: string, canSend: boolean): SendDetail<A> | null {
    this.text = transcript;
    return this.send(canSend);
  }

  // The images staged for this text are not sent with the picture, so they are deleted, not kept.
  // The prompt stays in the area until the picture comes: a failure leaves it to try again.
  generateImage(imageGenerationEnabled: boolean): { prompt: string } | null {
    const prompt = outgoingText(this.text);
    if (prompt === '' || !imageGenerationEnabled || this.imagePending) return null;
    this.imagePending = true;
    return { prompt };
  }

  // The answer to `generateImage`: on success the composer clears, unless the user has typed
  // something else since, which is theirs.
  imageSettled(prompt: string, generated: boolean): void {
    this.imagePending = false;
    if (!generated || outgoingText(this.text) !== prompt) return;
    this.discardStaged();
    this.clearComposerState();
  }

  // A change of conversation: the staged images would stay unlinked, so they are deleted.
  switchConversation(): void {
    this.discardStaged();
    this.refusal = '';
  }

  async attach(
    vision: boolean,
    conversationId: string,
    openDialog: () => Promise<string | string[] | null>,
  ): Promise<void> {
    if (!vision) return;
    const paths = dialogPaths(await openDialog());
    await this.stagePaths(paths, conversationId);
  }

  async drag(event: DropEvent, vision: boolean, conversationId: string): Promise<void> {
    if (event.type === 'over') {
      this.dragActive = true;
      return;
    }
    this.dragActive = false;
    if (event.type !== 'drop' || event.paths.length === 0) return;
    if (!vision) {
      this.refusal = textOnlyReason;
      return;
    }
    await this.stagePaths(event.paths, conversationId);
  }

  // One after another; the first refusal ends the rest of this choice or drop.
  async stagePaths(paths: readonly string[], conversationId: string): Promise<void> {
    const room = Math.max(0, maxAttachments - this.staged.length);
    const id = conversationId || draftConversationId;
    this.refusal = paths.length > room ? tooManyReason : '';
    for (const path of paths.slice(0, room)) {
      let attachment: A;
      try {
        attachment = await this.deps.stage(id, path);
      } catch (e) {
        // The back end words why (not an image, empty, too big, missing).
        this.refusal = `${fileName(path)}: ${typeof e === 'string' && e ? e : 'could not be attached.'}`;
        this.deps.changed?.();
        return;
      }
      // A late staging may find the list full again; what is cut would stay behind unlinked.
      const kept = [...this.staged, attachment];
      this.staged = kept.slice(0, maxAttachments);
      this.deleteAll(kept.slice(maxAttachments));
      this.deps.changed?.();
    }
  }

  async remove(attachmentId: string): Promise<void> {
    this.staged = this.staged.filter((a) => a.id !== attachmentId);
    await this.deps.deleteStaged(attachmentId).catch(() => undefined);
  }

  private discardStaged(): void {
    this.deleteAll(this.staged);
    this.staged = [];
  }

  private deleteAll(dropped: readonly A[]): void {
    for (const attachment of dropped) {
      void this.deps.deleteStaged(attachment.id).catch(() => undefined);
    }
  }
}
