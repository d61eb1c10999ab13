// The cells of the runner's table: times and sizes as text, and the row of a
// timed trial against its reference, with its target when it has one.
const kMiB = 1024 * 1024;

export const ns = (value) => {
  if (value >= 1e6) return `${(value / 1e6).toFixed(2)} ms`;
  if (value >= 1e4) return `${(value / 1e3).toFixed(1)} us`;
  if (value >= 1e3) return `${(value / 1e3).toFixed(2)} us`;
  return `${value.toFixed(0)} ns`;
};
export const ratioText = (ratio) => `${ratio >= 100 ? ratio.toFixed(0) : ratio.toPrecision(3)}x`;
export const mib = (bytes) => `${(bytes / kMiB).toFixed(2)} MiB`;

// A row: the trial, its figure, the reference's name and figure, the ratio and the target.
export function timedRow(section, name, figure, referenceName, reference, target) {
  if (figure === undefined || figure.error) {
    return [section, name, `not measured: ${figure?.error ?? 'no figure'}`, referenceName, '',
      target?.text ?? '', target ? 'not measured' : ''];
  }
  if (reference === undefined || reference.error) {
    return [section, name, ns(figure.ns), referenceName, `not measured: ${reference?.error ?? 'no figure'}`,
      target?.text ?? '', target ? 'not measured' : ''];
  }
  const ratio = figure.ns / reference.ns;
  const isReference = figure === reference;
  return [section, name, ns(figure.ns), isReference ? 'reference' : `${referenceName} ${ns(reference.ns)}`,
    isReference ? '1.00x' : ratioText(ratio), target?.text ?? '',
    target ? (target.met(ratio) ? 'met' : 'MISSED') : ''];
}

// A figure of a group's results as a row takes it: { ns } or { error }.
export const pick = (figures, id) => {
  if (figures === undefined) return { error: 'no figures' };
  if (figures.error) return { error: figures.error };
  if (figures[id] === undefined) {
    const error = Object.entries(figures).find(([key]) => key.startsWith('error'));
    return { error: error ? error[1] : 'no figure' };
  }
  return { ns: figures[id] };
};
