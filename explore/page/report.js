// Shows the outcome of a row clicked, or of the page's #outcome-K, else
// the timed row's or the first row's. The links work without it too, as plain anchors.
function show(k) {
  for (const s of document.querySelectorAll('section.outcome'))
    s.classList.toggle('shown', s.id === 'outcome-' + k);
  for (const r of document.querySelectorAll('tr[data-outcome]'))
    r.classList.toggle('chosen', r.dataset.outcome === k);
}
for (const r of document.querySelectorAll('tr[data-outcome]'))
  r.addEventListener('click', () => { show(r.dataset.outcome); history.replaceState(null, '', '#outcome-' + r.dataset.outcome); });
const asked = location.hash.match(/^#outcome-(\d+)$/);
const first = document.querySelector('tr.timed') || document.querySelector('tr[data-outcome]');
if (asked) show(asked[1]); else if (first) show(first.dataset.outcome);
