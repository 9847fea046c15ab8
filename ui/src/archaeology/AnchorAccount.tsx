// The account of the continuity lens's anchor: the claim {kind: "ANCHOR", content_hash}.
//
// PLUG-IN POINT: the claim account panel is not in this tree yet. When it lands, this component
// renders it and nothing else:
//   <ClaimAccount claim={{ kind: "ANCHOR", content_hash: contentHash }} onNotice={onNotice} />
// Until then it says that no account is loaded, which is what the panel itself says before an
// explanation arrives.

export interface AnchorAccountProps {
  contentHash: string;
  onNotice: (text: string) => void;
}

export function AnchorAccount({ contentHash }: AnchorAccountProps) {
  return (
    <div class="canchor__account" data-claim-kind="ANCHOR" data-content-hash={contentHash}>
      No account of this claim is loaded.
    </div>
  );
}
