// Shared declaration of the radix sort kernels: the parameters of one sort pass at group 0
// binding 0 (written by shaders::radix_params_bytes).

struct RadixParams {
  uint n;
  uint shift;
  uint numWG;
  uint histLen;
};

layout(std140, set = 0, binding = 0) uniform RadixParamsBlock { RadixParams p; };
