// Every rejection of the bridge layer is a BridgeError whose message is the native text as it
// came, so a page shows a failure one way whichever path it took.

export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BridgeError';
  }
}

/** The bridge object's rejection (the native message text) as a BridgeError. */
export function toBridgeError(rejection: unknown): BridgeError {
  if (rejection instanceof BridgeError) return rejection;
  if (rejection instanceof Error) return new BridgeError(rejection.message);
  return new BridgeError(String(rejection));
}

/** A failure as the page shows it: a command's message as it arrived, an error's message. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/**
 * A failure as the editor's alerts show it: a command's message as it arrived, a page error
 * with its kind ("Error: …", "TypeError: …"), so a fault of the page is told from the native side's.
 */
export function failureWithKind(failure: unknown): string {
  return failure instanceof BridgeError ? failure.message : String(failure);
}
