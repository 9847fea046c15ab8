import type { StatusItem } from "./statusItems";
import "./StatusBar.css";

export interface StatusBarProps {
  items: StatusItem[];
  notice: string | null;
}

export function StatusBar({ items, notice }: StatusBarProps) {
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
    </footer>
  );
}
