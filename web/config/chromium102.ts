import { browserslistToTargets } from 'lightningcss';
import type { CSSOptions } from 'vite';

// The pages run in Qt WebEngine 6.4, which is Chromium 102. Tailwind CSS 4 writes
// its palette as oklch() and mixes with color-mix(), neither of which that engine
// knows, so the built style sheet is lowered for it by Lightning CSS.
export const BUILD_TARGET = 'chrome102';

export const CSS_FOR_CHROMIUM_102: CSSOptions = {
  transformer: 'lightningcss',
  lightningcss: {
    targets: browserslistToTargets(['chrome 102']),
  },
};
