/*
 * Class ancestry checks that follow parent links, and the root class record of TObject.
 */
#include "host/System.h"

namespace vozez {

bool TClassInfo::InheritsFrom(TClass c) const {
  // Each class has one record, so comparing addresses is enough; a null parent ends the walk.
  for (TClass k = this; k; k = k->parent_)
    if (k == c) return true;
  return false;
}

const TClassInfo& TObject::StaticClass() {
  static const TClassInfo info("TObject", nullptr);
  return info;
}

String TObject::ClassName() const { return ClassType()->ClassName(); }

}  // namespace vozez
