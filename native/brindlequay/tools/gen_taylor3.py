# Usage: python3 gen_taylor3.py ../src/simd/taylor3_products.inc
# Emits the straight-line truncated Taylor products of order 3 for 1..6 variables.
import itertools
def monos(nv, order):
    out=[]
    for d in range(order+1):
        lvl=[]
        def rec(v,left,cur):
            if v==nv-1:
                lvl.append(tuple(cur+[left])); return
            for x in range(left,-1,-1):
                rec(v+1,left-x,cur+[x])
        rec(0,d,[])
        out+=lvl
    return out
lines=[]
P=lines.append
P("// Generated: truncated Taylor products of total order 3 in 1..6 variables, unrolled,")
P("// on the graded monomial order of taylor.h. Included by partials3.h only.")
for nv in range(1,7):
    ms=monos(nv,3); idx={m:i for i,m in enumerate(ms)}; n=len(ms)
    deg=[sum(m) for m in ms]
    P(f"template <> struct Order3<{nv}> {{")
    P(f"    static constexpr int n = {n};")
    seeds=[idx[tuple(1 if w==v else 0 for w in range(nv))] for v in range(nv)]
    P(f"    static constexpr int seed[{nv}] = {{{', '.join(map(str,seeds))}}};")
    fact=[]
    for m in ms:
        f=1
        for e in m:
            for k in range(2,e+1): f*=k
        fact.append(f)
    P(f"    static constexpr double factorial[{n}] = {{{', '.join(str(f)+'.0' for f in fact)}}};")
    P(f"    static constexpr int degStart[5] = {{0, 1, {1+nv}, {1+nv+nv*(nv+1)//2}, {n}}};")
    for (ma,mb,name) in [(0,0,'mul'),(1,1,'mul11'),(2,1,'mul21')]:
        P(f"    // out = a * b" + ("" if name=='mul' else f" for a without terms below degree {ma}, b below {mb}") + ".")
        P(f"    template <class V> static void {name}(const V* a, const V* b, V* o) {{")
        for k,mk in enumerate(ms):
            pairs=[]
            for i,mi in enumerate(ms):
                if deg[i]<ma: continue
                mj=tuple(a-b for a,b in zip(mk,mi))
                if min(mj)<0: continue
                j=idx[mj]
                if deg[j]<mb: continue
                pairs.append((i,j))
            if deg[k] < ma+mb:
                continue  # not written: no terms below degree ma + mb
            if not pairs:
                P(f"        o[{k}] = 0.0 * a[0];"); continue
            i,j=pairs[0]; s=f"a[{i}] * b[{j}]"
            P(f"        o[{k}] = {s};")
            for i,j in pairs[1:]:
                P(f"        o[{k}] = madd(a[{i}], b[{j}], o[{k}]);")
        P("    }")
    P("};")
import sys
open(sys.argv[1] if len(sys.argv) > 1 else 'taylor3_products.inc', 'w').write('\n'.join(lines) + '\n')

