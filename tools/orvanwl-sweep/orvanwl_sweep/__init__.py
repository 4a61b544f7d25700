"""orvanwl-sweep: parameter sweeps of orvanwl-sim runs, with statistics."""
