import { useEffect, useRef, useState } from 'react';
import { mediaFileUrl } from '../../bridge/bindings';

// A fresh recording's thumbnail is written just after its card first shows, so a failed load
// is tried again a few times before the card keeps its empty picture area.
export const THUMBNAIL_RETRY_DELAYS_MS = [500, 1000, 2000, 3000];

export function CardThumbnail({ projectId }: { projectId: string }) {
  const [attempt, setAttempt] = useState(0);
  const [failed, setFailed] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const timer = useRef<number | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );

  if (failed) return null;
  const base = mediaFileUrl(projectId, 'thumbnail.jpg');
  // The media scheme ignores the query; it only makes each try a new request.
  const src = attempt === 0 ? base : `${base}?try=${attempt}`;
  const onError = () => {
    const delay = THUMBNAIL_RETRY_DELAYS_MS[attempt];
    if (delay === undefined) {
      setFailed(true);
      return;
    }
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setAttempt(attempt + 1);
    }, delay);
  };
  return (
    <img
      key={attempt}
      className={loaded ? undefined : 'card-thumb-pending'}
      src={src}
      alt=""
      loading="lazy"
      draggable={false}
      onLoad={() => setLoaded(true)}
      onError={onError}
    />
  );
}
