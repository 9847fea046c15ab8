// The page bridge: the one road from the page to the KELVORAN shell.
//
//   invoke(name, args)      -> Promise of the command's JSON result. It rejects with the
//                              {code, message} object when the command failed, or with a plain
//                              string when the shell refused the call (unknown command, arguments
//                              that cannot be read).
//   listen(event, handler)  -> Promise of an unlisten function. The handler receives the event's
//                              payload (parsed JSON) for every event of that name.
//
// Transport. A call is posted as JSON text to the shell's script message handler "kelvoran"
// (window.webkit.messageHandlers.kelvoran.postMessage): {"cmd", "args"} with the arguments
// themselves as JSON text, or {"cmd", "bytes": true} for a binary payload. Text crosses into the
// shell without a conversion of the page's values on the window's thread, and the shell refuses
// a call above 64 MiB before reading it. The shell answers with the result as JSON
// text, or rejects with an Error whose message is a JSON envelope: {"failure": {code, message}}
// or {"text": "..."}. Events come the other way: the shell calls
// window.__kelvoranEvent(name, payloadJson) with the payload as JSON text.
//
// Typed command wrappers live on top of this module; tests swap the transport with
// createBridge(fakeTransport).

export type CommandArgs = Record<string, unknown>;

export interface CommandFailure {
  code: string;
  message: string;
}

/** What a rejected invoke() carries. */
export type Rejection = CommandFailure | string;

export interface CallEnvelope {
  cmd: string;
  args: CommandArgs;
}

/** Posts one call to the shell; resolves with its raw reply or rejects with its raw error. */
export type Transport = (envelope: CallEnvelope) => Promise<unknown>;

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Bridge {
  invoke<T = unknown>(name: string, args?: CommandArgs): Promise<T>;
  listen(eventName: string, handler: EventHandler): Promise<Unlisten>;
  /** Hands one event from the shell to its listeners (the shell's entry point). */
  deliverEvent(name: string, payloadJson: string): void;
}

/** Keys whose value is undefined are not sent, so the engine reads them as absent. */
function withoutUndefined(args: CommandArgs): CommandArgs {
  // A binary payload goes as it is: the shell answers it with its own text.
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return args;
  const sent: CommandArgs = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value;
  }
  return sent;
}

function isFailure(value: unknown): value is CommandFailure {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as CommandFailure).code === "string" &&
    typeof (value as CommandFailure).message === "string"
  );
}

/** Turns the shell's rejection into the failure object or the plain text it encodes. */
export function decodeRejection(reason: unknown): Rejection {
  const text = reason instanceof Error ? reason.message : typeof reason === "string" ? reason : String(reason);
  try {
    const envelope: unknown = JSON.parse(text);
    if (typeof envelope === "object" && envelope !== null) {
      const { failure, text: plain } = envelope as { failure?: unknown; text?: unknown };
      if (isFailure(failure)) return { code: failure.code, message: failure.message };
      if (typeof plain === "string") return plain;
    }
  } catch {
    // Not one of ours (the web view's own error): pass the text on unchanged.
  }
  return text;
}

function decodeResult(raw: unknown): unknown {
  if (typeof raw !== "string") return raw;
  return JSON.parse(raw);
}

export function createBridge(transport: () => Transport): Bridge {
  const listeners = new Map<string, Set<EventHandler>>();

  return {
    async invoke<T>(name: string, args: CommandArgs = {}): Promise<T> {
      let raw: unknown;
      try {
        raw = await transport()({ cmd: name, args: withoutUndefined(args) });
      } catch (reason) {
        throw decodeRejection(reason);
      }
      return decodeResult(raw) as T;
    },

    async listen(eventName: string, handler: EventHandler): Promise<Unlisten> {
      let handlers = listeners.get(eventName);
      if (!handlers) {
        handlers = new Set();
        listeners.set(eventName, handlers);
      }
      // Wrapped so that listening twice with one function gives two independent listeners.
      const entry: EventHandler = (payload) => handler(payload);
      handlers.add(entry);
      return () => {
        listeners.get(eventName)?.delete(entry);
      };
    },

    deliverEvent(name: string, payloadJson: string): void {
      const handlers = listeners.get(name);
      if (!handlers || handlers.size === 0) return;
      let payload: unknown;
      try {
        payload = JSON.parse(payloadJson);
      } catch {
        console.error(`event ${name} arrived with a payload that is not JSON`);
        return;
      }
      for (const handler of [...handlers]) {
        try {
          handler(payload);
        } catch (error) {
          console.error(`a handler of ${name} failed`, error);
        }
      }
    },
  };
}

interface ShellMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

/** The call as the shell reads it; null when its arguments cannot be written as JSON. */
export function envelopeText(envelope: CallEnvelope): string | null {
  const { cmd, args } = envelope;
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return JSON.stringify({ cmd, bytes: true });
  try {
    return JSON.stringify({ cmd, args: JSON.stringify(args) });
  } catch {
    return null;
  }
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kelvoran?: ShellMessageHandler } };
    __kelvoranEvent?: (name: string, payloadJson: string) => void;
    __kelvoranBridge?: Readonly<Pick<Bridge, "invoke" | "listen">>;
  }
}

/** The shell's transport: the web view's script message handler with reply. */
export function shellTransport(): Transport {
  const handler = typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.kelvoran;
  if (!handler) {
    return () => Promise.reject(JSON.stringify({ text: "the KELVORAN shell is not available" }));
  }
  return (envelope) => {
    const text = envelopeText(envelope);
    if (text === null) {
      const refusal = `invalid args for command ${envelope.cmd}: the arguments cannot be written as JSON`;
      return Promise.reject(JSON.stringify({ text: refusal }));
    }
    return handler.postMessage(text);
  };
}

const shellBridge = createBridge(shellTransport);

if (typeof window !== "undefined") {
  window.__kelvoranEvent = (name, payloadJson) => shellBridge.deliverEvent(name, payloadJson);
  // End-to-end tests drive the page through the same bridge the views use (WebDriver execute).
  window.__kelvoranBridge = Object.freeze({ invoke: shellBridge.invoke, listen: shellBridge.listen });
}

export const invoke = shellBridge.invoke;
export const listen = shellBridge.listen;
