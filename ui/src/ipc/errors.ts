// The display text of a rejected command: the engine's {code, message} shows its message alone,
// an Error its message, and anything else (the shell's plain text above all) as text unchanged.
export function errorMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "object" && reason !== null && "code" in reason && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}
