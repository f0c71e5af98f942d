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
  if (typeof rejection === 'string') return new BridgeError(rejection);
  return new BridgeError(plainText(rejection));
}

/** Any other value in words: a number or object as JSON. */
function plainText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? typeof value;
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/**
 * A failure as every page shows it: the native side's message as it arrived, a page error's
 * message, never with the error's kind in front ("Error: …").
 */
export function failureText(failure: unknown): string {
  return toBridgeError(failure).message;
}
