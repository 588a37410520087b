// The generated data sets the benchmarks feed the service: windows of ten
// groups of twenty tabs, each tab shaped as the extension sends it (internal
// keys included), and the words the searches look for.
const WORDS = ['alpha', 'budget', 'cooking', 'design', 'energy', 'finance', 'garden', 'history', 'travel', 'music'];
// What people search for: a common word in about a quarter of the tabs (in
// the title, url, memo or tags), a non-ASCII word in another quarter
// (capitalised in the title, so the search folds case beyond ASCII), and a
// rare word in fewer than 10 tabs at every size. Which tabs get them is
// spread like real data, not every fourth one.
export const SEARCHES = [
  { label: 'a word in about a quarter of the tabs', query: 'review', quarter: true },
  { label: 'a rare word', query: 'quokka', quarter: false },
  { label: 'a non-ASCII word in about a quarter', query: 'ärger', quarter: true },
];
function spread(i) {
  let x = (i + 1) * 0x9e3779b1;
  x ^= x >>> 15;
  x = Math.imul(x, 0x85ebca6b);
  x ^= x >>> 13;
  return x >>> 0;
}
export function makeTree(tabs, seed = 0) {
  const tree = [];
  let i = 0;
  while (i < tabs) {
    const win = { id: `w${tree.length}`, type: 'window', title: `Window ${tree.length}`, collapsed: false, children: [], _depth: 0 };
    for (let g = 0; g < 10 && i < tabs; g++) {
      const group = { id: `g${tree.length}-${g}`, type: 'group', title: `Group ${g}`, color: 'blue', children: [], _depth: 1 };
      for (let t = 0; t < 20 && i < tabs; t++, i++) {
        const w = WORDS[(i + seed) % WORDS.length];
        const r = spread(i);
        const common = r % 4 === 0;
        const where = (r >>> 2) % 4;  // which member holds the common word
        const umlaut = (r >>> 4) % 4 === 0;
        const rare = i % 15000 === 7;
        const title = `${umlaut ? 'Ärger mit ' : ''}Page ${i} on ${w}${common && where === 0 ? ' review' : ''}${rare ? ' Quokka sighting' : ''} and more`;
        const memo = common && where === 2 ? `memo for ${w}: a review` : i % 7 === 0 ? `memo for ${w} number ${i}` : '';
        const tags = common && where === 3 ? [w, 'Review'] : i % 3 === 0 ? [w, 'bench'] : [];
        group.children.push({
          id: `t${i}`, type: 'tab', title, url: `https://example.com/${w}/${i}?ref=${common && where === 1 ? 'review' : 'bench'}`,
          favIconUrl: 'https://example.com/favicon.ico', chromeId: i % 10 === 0 ? null : 1000 + i, openedDate: 1714564800000 + i,
          memoText: memo, tags,
          notes: [], collapsed: false, children: [], _depth: 2, _parentId: group.id, _isLastChild: false, _ancestorIds: [win.id, group.id],
          isEditing: false, rowColorIsCustom: false,
        });
      }
      win.children.push(group);
    }
    tree.push(win);
  }
  return tree;
}
export function message(browserId, tabs, seed = 0) {
  return { type: 'treeUpdate', browserId, browserBrand: 'Bench', data: { tree: makeTree(tabs, seed), libraries: [], globalNotes: [] } };
}

