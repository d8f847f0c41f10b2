// lbvhQuery kernel body (bindings, workgroup size 128, main), joined after the SimParams prefix,
// the filled collision packing template and the LBVHParams prefix.
