// The creatable classes of the enrollment stand-in, under the platform's class identifiers.
#pragma once

#include <cstddef>

#include "standin.h"

namespace enrollstandin {

// CertEnroll's classes (CX509PrivateKey, CCspInformation, …, CX509Enrollment).
const standin::StandInClass* CertEnrollClasses(size_t* count);
// XEnroll's CEnroll.
const standin::StandInClass* XEnrollClasses(size_t* count);

}  // namespace enrollstandin
