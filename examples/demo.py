"""The main zelt example: build a periodic water box from a recipe, relax it
with the force field, write it as MOL2 and compute the O-O radial
distribution function.

Run with `make demo`.
"""
import pathlib
import tempfile

import zelt

HERE = pathlib.Path(__file__).resolve().parent


def main() -> None:
    recipe = HERE / "recipes" / "water_box.yaml"
    system = zelt.build_system(str(recipe))
    print(f"built {recipe.name}: {system.n_atoms} atoms, {len(system.get_bonds())} bonds, "
          f"box {system.get_volume() ** (1 / 3):.3f} Å, density {system.get_density():.4f} g/cm³")

    system.relax(steps=300, threshold=1.0)

    out = pathlib.Path(tempfile.mkdtemp()) / "water_box.mol2"
    system.to_file(str(out))
    print(f"written to {out}")

    r, g = zelt.compute_rdf(system, "element O with element O", r_max=6.0, n_bins=60)
    peak = int(g.argmax())
    print(f"O-O g(r): first peak {g[peak]:.2f} at r = {r[peak]:.2f} Å")
    print("  r (Å)   g(r)")
    for k in range(0, len(r), 6):
        print(f"  {r[k]:5.2f}  {g[k]:6.3f}")


if __name__ == "__main__":
    main()
