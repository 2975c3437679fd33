// The choices of the profile's "Images" card: exactly the values image generation reads.
export const aspectRatioOptions: { value: string; label: string }[] = [
  { value: '1:1', label: 'Square (1:1)' },
  { value: '3:4', label: 'Portrait (3:4)' },
  { value: '9:16', label: 'Tall (9:16)' },
  { value: '4:3', label: 'Landscape (4:3)' },
  { value: '16:9', label: 'Wide (16:9)' },
];

export const qualityOptions: { value: string; label: string }[] = [
  { value: 'balanced', label: 'Standard' },
  { value: 'high', label: 'High' },
];
