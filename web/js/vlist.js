// Fixed-height rows make the visible window pure arithmetic, so ten thousand items cost the
// same to scroll as ten.

export function visibleRange({ scrollTop, viewport, rowHeight, count, overscan = 4 }) {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0, top: 0, total: 0 };
  const total = count * rowHeight;
  const maxTop = Math.max(0, total - viewport);
  const top = Math.min(Math.max(0, scrollTop), maxTop);
  const first = Math.floor(top / rowHeight);
  const start = Math.max(0, first - overscan);
  const end = Math.min(count, Math.ceil((top + Math.max(viewport, 0)) / rowHeight) + overscan);
  return { start, end, top: start * rowHeight, total };
}

// Scroll offset that brings row `index` fully into view, or null when it already is.
export function scrollToReveal({ index, scrollTop, viewport, rowHeight }) {
  const rowTop = index * rowHeight;
  if (rowTop < scrollTop) return rowTop;
  if (rowTop + rowHeight > scrollTop + viewport) return rowTop + rowHeight - viewport;
  return null;
}

export class VirtualList {
  constructor(scroller, { rowHeight, render }) {
    this.scroller = scroller;
    this.rowHeight = rowHeight;
    this.render = render;
    this.items = [];
    this.spacer = document.createElement('div');
    this.spacer.className = 'vlist-spacer';
    this.layer = document.createElement('div');
    this.layer.className = 'vlist-layer';
    this.spacer.appendChild(this.layer);
    scroller.appendChild(this.spacer);
    this.frame = 0;
    // Reading the scroller's size or offset while the page has changes not yet laid out makes
    // the engine lay out the whole page there and then. Until the scroller has been laid out
    // once (the observer says so) its offset is 0 and the window's height stands in for its
    // own, so a newly opened vault is laid out once, for its first frame, instead of twice.
    this.laidOut = false;
    scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
    this.observer =
      typeof ResizeObserver === 'function'
        ? new ResizeObserver(() => {
            this.laidOut = true;
            this.schedule();
          })
        : null;
    if (this.observer) this.observer.observe(scroller);
  }

  dispose() {
    if (this.observer) this.observer.disconnect();
    if (this.frame) cancelAnimationFrame(this.frame);
    this.items = [];
  }

  viewportHeight() {
    const fallback = (typeof window !== 'undefined' && window.innerHeight) || 600;
    return this.laidOut ? this.scroller.clientHeight || fallback : fallback;
  }

  setItems(items) {
    this.items = items;
    this.draw();
  }

  // The same list with rows added at its end (a search still finding them): the rows drawn stay
  // as they are when the new ones are all below the window, so a click on one is never lost to
  // its replacement.
  grow(items) {
    const before = this.drawn;
    this.items = items;
    const r = this.range();
    if (
      before &&
      before.start === r.start &&
      before.end === r.end &&
      before.count <= items.length
    ) {
      this.spacer.style.setProperty('--total', `${r.total}px`);
      before.count = items.length;
      return;
    }
    this.draw();
  }

  range() {
    return visibleRange({
      scrollTop: this.laidOut ? this.scroller.scrollTop : 0,
      viewport: this.viewportHeight(),
      rowHeight: this.rowHeight,
      count: this.items.length,
    });
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  reveal(index) {
    const y = scrollToReveal({
      index,
      scrollTop: this.scroller.scrollTop,
      viewport: this.scroller.clientHeight,
      rowHeight: this.rowHeight,
    });
    if (y !== null) this.scroller.scrollTop = y;
    this.draw();
  }

  draw() {
    const r = this.range();
    this.drawn = { start: r.start, end: r.end, count: this.items.length };
    this.spacer.style.setProperty('--total', `${r.total}px`);
    this.layer.style.setProperty('--top', `${r.top}px`);
    const frag = document.createDocumentFragment();
    for (let i = r.start; i < r.end; i += 1) frag.appendChild(this.render(this.items[i], i));
    this.layer.replaceChildren(frag);
  }
}
