// The six page shells and the page module each one loads.
export const PAGES = {
  index: 'library',
  recorder: 'recorder',
  area: 'area',
  frame: 'frame',
  camera: 'camera',
  annotation: 'annotation',
} as const;

export type PageFile = keyof typeof PAGES;
