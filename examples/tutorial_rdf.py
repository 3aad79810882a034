"""From SMILES to a relaxed box to g(r): the tutorial of the documentation.

Builds a periodic box of water and methanol from SMILES strings (seeded, so
every run gives the same box), relaxes it with the force field, computes
the O-O radial distribution function and plots it.

    python3 examples/tutorial_rdf.py [figure.png]
"""
import pathlib
import sys

import zelt


def build_box(seed: int = 2024) -> zelt.System:
    # 1. Components from SMILES: 150 waters and 20 methanols at 0.95 g/cm³;
    #    the cube's edge follows from the total mass and the density.
    builder = zelt.Builder(density=0.95, seed=seed)
    builder.add_molecule_smiles("water", 150, "O")
    builder.add_molecule_smiles("methanol", 20, "CO")

    # 2. Pack the box: every molecule placed without overlaps (heavy atoms of
    #    different molecules at least 2 Å apart).
    system = builder.build()
    print(f"packed: {system!r}")
    print(f"density {system.get_density():.3f} g/cm³")

    # 3. Relax it with the force field; the report goes to sys.stdout.
    system.relax(steps=200, threshold=2.0, verbose=False)
    return system


def oxygen_rdf(system: zelt.System) -> tuple[list[float], list[float]]:
    # 4. g(r) between all oxygens (of water and methanol), out to 6 Å.
    r, g = zelt.compute_rdf(system, "element O with element O", r_max=6.0, n_bins=60)
    return [float(x) for x in r], [float(y) for y in g]


def plot(r: list[float], g: list[float], path: pathlib.Path) -> None:
    # 5. The figure (matplotlib without a display).
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(5.0, 3.2))
    ax.plot(r, g, color="tab:blue")
    ax.axhline(1.0, color="grey", linewidth=0.8, linestyle=":")
    ax.set_xlabel("r (Å)")
    ax.set_ylabel("g(r), O–O")
    ax.set_title("Water–methanol box, relaxed")
    fig.tight_layout()
    fig.savefig(str(path), dpi=110)
    plt.close(fig)


def main() -> None:
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path("rdf_oo.png")
    system = build_box()
    r, g = oxygen_rdf(system)
    peak = max(range(len(g)), key=lambda k: g[k])
    print(f"first O-O peak: g = {g[peak]:.2f} at r = {r[peak]:.2f} Å")
    plot(r, g, out)
    print(f"figure written to {out}")


if __name__ == "__main__":
    main()
