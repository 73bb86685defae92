/*
 * Function-local statics give each loop one Pulso, created on first call.
 */
#include "comun/pulso.h"

namespace tuk::comun {

Pulso& PulsoRecordador() {
  static Pulso p;
  return p;
}

Pulso& PulsoSondeo() {
  static Pulso p;
  return p;
}

}  // namespace tuk::comun
