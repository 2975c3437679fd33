// Addresses of local image files through the shell's asset scheme.
import { bridge } from '../bridge';

export function assetUrl(localPath: string): string {
  const b = bridge();
  return b ? b.convertFileSrc(localPath, 'asset') : localPath;
}
