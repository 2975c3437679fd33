// What the user typed and has not sent, per conversation, for the app's session: a visit to
// another page or conversation finds it where it was left.
export class Drafts {
  #texts = new Map<string, string>();

  text(conversationId: string): string {
    return this.#texts.get(conversationId) ?? '';
  }

  keep(conversationId: string, text: string): void {
    if (!conversationId) return;
    if (text) this.#texts.set(conversationId, text);
    else this.#texts.delete(conversationId);
  }
}
