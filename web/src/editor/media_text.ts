// Reads a project file through the media scheme. XMLHttpRequest, because Qt 6.4 refuses
// fetch() on custom schemes: there a file answers 200 and a missing one an error event
// (status 0). The text arrives whole, however large.

/** The file's text, or null for any failure (no file, an error status, a network error). */
export function loadMediaText(url: string): Promise<string | null> {
  return new Promise((resolve) => {
    let xhr: XMLHttpRequest;
    try {
      xhr = new XMLHttpRequest();
      xhr.open('GET', url);
      xhr.responseType = 'text';
    } catch {
      resolve(null);
      return;
    }
    xhr.onload = () => resolve(xhr.status >= 200 && xhr.status < 300 ? xhr.responseText : null);
    xhr.onerror = () => resolve(null);
    xhr.onabort = () => resolve(null);
    xhr.ontimeout = () => resolve(null);
    try {
      xhr.send();
    } catch {
      resolve(null);
    }
  });
}

/** JSON of a project file, or undefined when it is missing or does not parse. */
export async function loadMediaJson(url: string): Promise<unknown> {
  const text = await loadMediaText(url);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
