/** A folder's last path component, the suggested project name ("" for a root or an empty path). */
export function folderName(path: string): string {
  const pieces = path.split(/[/\\]/).filter((piece) => piece.length > 0);
  return pieces.length > 0 ? pieces[pieces.length - 1] : "";
}
