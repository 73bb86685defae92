#include "comun/memoria.h"

#include <malloc.h>

namespace tuk::comun {

size_t DevolverMontonLibre(size_t umbral) {
  // fordblks: lo libre dentro de las arenas (el montón y las de los hilos), sin contar
  // los bloques grandes, que ya van y vuelven del sistema con mmap.
  const struct mallinfo2 m = mallinfo2();
  if (m.fordblks <= umbral) return 0;
  malloc_trim(0);
  return m.fordblks;
}

}  // namespace tuk::comun
