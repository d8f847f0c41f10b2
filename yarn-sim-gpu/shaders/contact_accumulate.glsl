// contactAccumulate kernel body (bindings, workgroup size 256, main), joined after the SimParams
// prefix and the filled collision packing template.
