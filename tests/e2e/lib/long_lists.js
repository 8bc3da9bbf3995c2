// Page-side helpers for the tables of long results, which hold only the rows
// around the view. Each function runs inside the page (pass it to
// page.evaluate, or as `return (${fn})(arguments[0])` to executeScript), with
// one object argument.
'use strict';

// Scrolls the table box of tbody `body` (its id) from top to bottom, one view at a
// time, a frame apart, and returns the text of cell `col` of every row seen,
// in order (each row once), the number of views not fully covered by rows,
// and the most rows the document held at once.
async function walkTable({body: bodyId, col}) {
  const body = document.getElementById(bodyId);
  const wrap = body.closest('.tablewrap');
  const head = wrap.querySelector('thead');
  // A scroll event comes before the next frame's callbacks.
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const texts = [];
  let uncovered = 0;
  let mostRows = 0;
  let seenUpTo = -1;  // body offset up to which rows were collected
  wrap.scrollTop = 0;
  await frame();
  for (;;) {
    const bodyTop = body.getBoundingClientRect().top;
    const box = wrap.getBoundingClientRect();
    const viewTop = box.top + wrap.clientTop + head.offsetHeight - bodyTop;
    const viewBottom = Math.min(box.top + wrap.clientTop + wrap.clientHeight - bodyTop, body.offsetHeight);
    const rows = [...body.rows];
    mostRows = Math.max(mostRows, rows.length);
    const rects = rows.map((r) => r.getBoundingClientRect());
    if (!rows.length || rects[0].top - bodyTop > viewTop + 0.5 ||
        rects[rects.length - 1].bottom - bodyTop < viewBottom - 0.5) {
      uncovered++;
    }
    rows.forEach((r, k) => {
      const top = rects[k].top - bodyTop;
      if (top + 0.5 >= seenUpTo && top + 0.5 >= viewTop && top < viewBottom - 0.5) texts.push(r.cells[col].textContent);
    });
    seenUpTo = Math.max(seenUpTo, viewBottom);
    const max = wrap.scrollHeight - wrap.clientHeight;
    if (wrap.scrollTop >= max - 0.5) break;
    wrap.scrollTop = Math.min(max, wrap.scrollTop + (viewBottom - viewTop));
    await frame();
  }
  return {texts, uncovered, mostRows};
}

// Scrolls the table box of tbody `body` to `at` (0 top to 1 bottom) and
// returns, a frame later, the rows whose middle is in view (their data-i, or
// null, and the text of cell `col`) and whether rows cover the whole view.
async function rowsInView({body: bodyId, col, at}) {
  const body = document.getElementById(bodyId);
  const wrap = body.closest('.tablewrap');
  const head = wrap.querySelector('thead');
  wrap.scrollTop = Math.round((wrap.scrollHeight - wrap.clientHeight) * at);
  await new Promise((r) => requestAnimationFrame(r));
  const box = wrap.getBoundingClientRect();
  const top = box.top + wrap.clientTop + head.offsetHeight;
  const bottom = Math.min(box.top + wrap.clientTop + wrap.clientHeight, body.getBoundingClientRect().bottom);
  const all = [...body.rows];
  const rects = all.map((r) => r.getBoundingClientRect());
  const covered = all.length > 0 && rects[0].top <= top + 0.5 && rects[rects.length - 1].bottom >= bottom - 0.5;
  const rows = all.filter((r, k) => {
    const middle = (rects[k].top + rects[k].bottom) / 2;
    return middle > top && middle < bottom;
  }).map((r) => ({i: r.dataset.i === undefined ? null : Number(r.dataset.i), text: r.cells[col].textContent}));
  return {rows, covered};
}

module.exports = {walkTable, rowsInView};
