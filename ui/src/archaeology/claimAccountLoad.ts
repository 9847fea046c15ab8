// The claim account's one load: explain_claim for the claim shown, the answer kept only while it
// is still the claim shown and the panel is open. Takes the client it calls, so the rule can be
// exercised over a fake one.
import type { IpcClient } from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import type { Claim, ProvenanceExplanation } from "../ipc/provenance";
import { claimKey, failureNotice } from "./claimAccountText";

export interface ClaimAccountPorts {
  loading: (busy: boolean) => void;
  loaded: (explanation: ProvenanceExplanation) => void;
  /** The notice of a failed explanation. */
  notice: (text: string) => void;
}

export interface ClaimAccountLoad {
  /** Asks for this claim's account; an answer still awaited for an earlier claim is dropped. */
  open: (claim: Claim) => void;
  /** The panel closed: whatever answer is still awaited is dropped. */
  close: () => void;
}

export function createClaimAccountLoad(client: Pick<IpcClient, "explainClaim">, ports: ClaimAccountPorts): ClaimAccountLoad {
  let awaited: string | null = null;
  return {
    open(claim) {
      const key = claimKey(claim);
      awaited = key;
      ports.loading(true);
      client.explainClaim(claim).then(
        (explanation) => {
          if (awaited !== key) return;
          awaited = null;
          ports.loading(false);
          ports.loaded(explanation);
        },
        (reason) => {
          if (awaited !== key) return;
          awaited = null;
          ports.loading(false);
          ports.notice(failureNotice(errorMessage(reason)));
        },
      );
    },
    close() {
      awaited = null;
    },
  };
}
