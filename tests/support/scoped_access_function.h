// Puts a test procedure into a cell of the access function table for the
// life of a scope, and the previous one back afterwards.
#pragma once

#include "device/job_runner.h"

namespace kestrix::test {

class ScopedAccessFunction {
 public:
  ScopedAccessFunction(JobKind kind, ProtocolType protocol, GpsJobProcedure procedure)
      : kind_(kind), protocol_(protocol) {
    previous_ = access_function_register(kind, protocol, procedure);
  }
  ~ScopedAccessFunction() { access_function_register(kind_, protocol_, previous_); }
  ScopedAccessFunction(const ScopedAccessFunction&) = delete;
  ScopedAccessFunction& operator=(const ScopedAccessFunction&) = delete;

 private:
  JobKind kind_;
  ProtocolType protocol_;
  GpsJobProcedure previous_;
};

}  // namespace kestrix::test
