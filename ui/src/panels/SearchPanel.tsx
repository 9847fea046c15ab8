export interface SearchPanelProps {
  projectId: string;
  /** Closes the search and opens the inspector on the file. */
  onSelectFile: (fileId: string) => void;
  onClose: () => void;
}

// Placeholder until the search panel lands.
export function SearchPanel(_props: SearchPanelProps) {
  return <aside class="panel search-panel" />;
}
