// What Chromium 102 cannot parse in a style sheet: lab(), lch(), oklab(), oklch()
// and color-mix(), unless they sit in an @supports block that asks for them, which
// that engine then skips (Lightning CSS writes an rgb or hex fallback before it).
const MODERN = ['lab(', 'lch(', 'color-mix(', ' in lab', ' in oklab', ' in oklch'];
const FUNCTIONS = ['oklch(', 'oklab(', 'lab(', 'lch(', 'color-mix('];

function withoutGuardedBlocks(css: string): string {
  let out = '';
  let from = 0;
  for (let at = css.indexOf('@supports', from); at >= 0; at = css.indexOf('@supports', from)) {
    const open = css.indexOf('{', at);
    if (open < 0) break;
    const condition = css.slice(at, open);
    if (!MODERN.some((token) => condition.includes(token))) {
      out += css.slice(from, open + 1);
      from = open + 1;
      continue;
    }
    let depth = 0;
    let end = open;
    for (; end < css.length; end++) {
      if (css[end] === '{') depth++;
      else if (css[end] === '}' && --depth === 0) break;
    }
    out += css.slice(from, at);
    from = end + 1;
  }
  return out + css.slice(from);
}

/** The constructs of the sheet that Chromium 102 would drop, empty when there are none. */
export function unsupportedInChromium102(css: string): string[] {
  const found: string[] = [];
  const bare = withoutGuardedBlocks(css);
  for (const fn of FUNCTIONS) {
    const re = new RegExp(`(^|[^a-z-])${fn.replace('(', '\\(')}`, 'g');
    for (const m of bare.matchAll(re)) found.push(bare.slice(m.index, m.index + 60));
  }
  return found;
}
