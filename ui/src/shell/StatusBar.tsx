import { exportDiagnostics } from "../ipc/client";
import { diagnosticsFailedNotice, diagnosticsSavedNotice } from "./notices";
import type { StatusItem } from "./statusItems";
import "./StatusBar.css";

export interface StatusBarProps {
  items: StatusItem[];
  notice: string | null;
  onNotice: (text: string) => void;
}

const DIAGNOSTICS_TOOLTIP =
  "Save a report for troubleshooting. It holds counts and log lines with every name, path and file content removed, and it is only written where you choose.";

export function StatusBar({ items, notice, onNotice }: StatusBarProps) {
  const saveDiagnostics = () => {
    exportDiagnostics().then(
      (saved) => {
        if (saved) onNotice(diagnosticsSavedNotice(saved.bytes));
      },
      (failure: unknown) => onNotice(diagnosticsFailedNotice(failure)),
    );
  };
  return (
    <footer class="status-bar">
      {items.map((item) => (
        <span key={item.id} class={`status-item status-${item.id}`} title={item.title}>
          {item.text}
        </span>
      ))}
      <span class="status-spacer" />
      {notice !== null && (
        <span class="status-notice selectable" role="status" title={notice}>
          {notice}
        </span>
      )}
      <button type="button" class="status-diagnostics" title={DIAGNOSTICS_TOOLTIP} onClick={saveDiagnostics}>
        Diagnostics
      </button>
    </footer>
  );
}
