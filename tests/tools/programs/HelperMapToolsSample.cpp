// Second unit of the map tools' sample. Its name contains the other unit's
// name and sorts before it: the map must still keep their line blocks apart.
namespace helper {

int Clamp(int v, int lo, int hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace helper
